/*
 * Loads `.pages.yml` from a repository root into PagesConfig, with German error texts that become
 * findings, and cleans paths taken from it.
 */
#include "homepagecontent/pages_yml.h"

#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "homepagecontent/homepagecontent.h"
#include "homepagecontent/internal.h"
#include "yaml/record.h"

namespace vel::homepagecontent {

Result<PagesConfig> LoadPagesYml(std::string_view root) {
  auto text = core::ReadFile(pathBelow(root, kConfigFile));
  if (!text) return Fail(Errorf("lesen von %s fehlgeschlagen: %w", kConfigFile, text.error()));
  auto config = yaml::Unmarshal<PagesConfig>(*text);
  if (!config) return Fail(Errorf("%s ungültig: %w", kConfigFile, config.error()));
  return std::move(*config);
}

std::string normalizeContentPath(std::string_view path) {
  // Only a slash before any white space is dropped: "/img" gives "img", " /img" gives "/img"; any
  // "..", even in "a..b", gives "".
  if (path.starts_with("/")) path.remove_prefix(1);
  std::string p = core::TrimSpace(path);
  if (p.empty() || p.find("..") != std::string::npos) return "";
  return p;
}

}  // namespace vel::homepagecontent
