// Texts with terminal controls, as a hostile backend or repository would send
// them, and what the console must show of them.
#pragma once

namespace vel::support {

struct ControlledText {
  const char* what;
  const char* json;   // inside a JSON string
  const char* shown;  // in a text line that shows it on one line
};

inline constexpr ControlledText kControlledTexts[] = {
    {"OSC 52, a clipboard write", R"(\u001b]52;c;cm0gLXJmIH4=\u0007)", "\\x1b]52;c;cm0gLXJmIH4=\\x07"},
    {"ESC[2J, a cleared screen", R"(\u001b[2J\u001b[HAcme)", "\\x1b[2J\\x1b[HAcme"},
    {"C1 CSI", R"(\u009b2JAcme)", "\\u009b2JAcme"},
    {"DEL", R"(Ac\u007fme)", "Ac\\x7fme"},
    {"a carriage return without line feed", R"(Acme\rEvil)", "Acme\\x0dEvil"},
    {"a tab cannot split a tab-separated row", R"(Ac\tme)", "Ac\\x09me"},
    {"a line feed cannot start a line of its own", R"(Ac\nme)", "Ac\\x0ame"},
    {"a line end inside a value", R"(Ac\r\nme)", "Ac\\x0d\\x0ame"},
    {"a right-to-left override", R"(\u202eemAcA)", "\\u202eemAcA"},
    {"a bidirectional embedding and isolate", R"(\u202aAc\u2066me\u2069)", "\\u202aAc\\u2066me\\u2069"},
    {"valid UTF-8 stays", "M\u00fcller \u2705 \u65e5\u672c", "M\u00fcller \u2705 \u65e5\u672c"},
};

}  // namespace vel::support
