#include "projectspec/projectspec.h"

#include <utility>

#include "json/record.h"

namespace vel::projectspec {
namespace {

using velapi::ProjectRepository;

// Addresses use a domain reserved for documentation, so a demo never points at a real site.
constexpr const char* kDomain = "example.com";

std::string host(const char* name) { return std::string(name) + "." + kDomain; }
std::string https(const std::string& hostName) { return "https://" + hostName; }

ProjectRepository repo(const char* type, const char* techStack, const char* name) {
  ProjectRepository r;
  r.type = type;
  r.techStack = techStack;
  r.name = name;
  return r;
}

ProjectRepository homepage(const char* techStack, const char* name, std::string webUrl) {
  auto r = repo("homepage", techStack, name);
  r.webUrl = std::move(webUrl);
  return r;
}

ProjectRepository nestBackend() {
  auto r = repo("backend", "nestjs", "API");
  r.backendUrl = host("api");
  r.hasDatabase = true;
  r.smtpEnabled = false;
  return r;
}

ProjectRepository app(const char* techStack, const char* name, const char* configurationId) {
  auto r = repo("app", techStack, name);
  r.configurationId = configurationId;
  return r;
}

ProjectRepository package(const char* techStack, const char* name) {
  auto r = repo("package", techStack, name);
  r.readAccessScope = "organization";
  return r;
}

ProjectRepository package(const char* techStack, const char* name, bool publicS3Release) {
  auto r = package(techStack, name);
  r.publicS3Release = publicS3Release;
  return r;
}

json::List<ProjectRepository> minimalRepositories() {
  json::List<ProjectRepository> list;
  list.push_back(homepage("hugo", "Marketing", https(kDomain)));
  list.push_back(nestBackend());
  auto mobile = app("flutter", "Mobile App", "mobile");
  mobile.webEnabled = true;
  mobile.iosEnabled = true;
  mobile.androidEnabled = true;
  list.push_back(std::move(mobile));
  list.push_back(package("dart-package", "shared"));
  return list;
}

json::List<ProjectRepository> fullRepositories() {
  json::List<ProjectRepository> list;
  auto hugo = homepage("hugo", "Marketing Hugo", https(kDomain));
  hugo.redirectDomains.push_back(host("www"));
  list.push_back(std::move(hugo));
  list.push_back(homepage("astro", "Marketing Astro", https(host("astro"))));
  list.push_back(nestBackend());

  auto flutter = app("flutter", "Flutter App", "flutter");
  flutter.webEnabled = true;
  flutter.iosEnabled = true;
  flutter.macosEnabled = true;
  flutter.androidEnabled = true;
  flutter.windowsEnabled = false;
  flutter.linuxEnabled = false;
  list.push_back(std::move(flutter));

  auto expo = app("react-native-expo", "Expo App", "expo");
  expo.webEnabled = true;
  expo.iosEnabled = true;
  expo.androidEnabled = true;
  list.push_back(std::move(expo));

  auto next = app("nextjs", "Next.js App", "web");
  next.webProdDomain = host("app");
  next.webEnabled = true;
  list.push_back(std::move(next));

  auto ios = app("native-ios", "Native iOS App", "native-ios");
  ios.iosEnabled = true;
  list.push_back(std::move(ios));

  auto android = app("native-android", "Native Android App", "native-android");
  android.androidEnabled = true;
  list.push_back(std::move(android));

  list.push_back(package("dart-package", "dart-shared"));
  list.push_back(package("docker-image", "runtime-image"));
  list.push_back(package("npm", "ui-kit"));
  list.push_back(package("go", "go-lib", false));
  list.push_back(package("kotlin", "kotlin-lib", true));
  list.push_back(package("pypi", "py-lib"));
  list.push_back(package("terraform-module", "tf-module"));
  list.push_back(package("terraform-provider", "tf-provider"));
  list.push_back(package("vscode-plugin", "vscode-ext", true));
  return list;
}

}  // namespace

velapi::ProjectCreateRequest DemoCreateRequest(bool minimal) {
  velapi::ProjectCreateRequest r;
  if (minimal) {
    r.slug = "demo-project";
    r.name = "Demo Project";
    r.description = "Minimal demo project for Velmora CLI/MCP";
    r.repositories = minimalRepositories();
  } else {
    r.slug = "demo-full-stack";
    r.name = "Demo Full Stack";
    r.description = "Showcase project covering supported apps, homepages, backend, and packages";
    r.repositories = fullRepositories();
  }
  r.hostingMode = "none";
  r.deploymentMode = "standard";
  r.memberships.MarkNonNil();
  return r;
}

Result<std::string> DemoJSON(bool minimal) {
  json::WriteOptions options;
  options.indent = 2;
  options.finalNewline = false;
  return json::Marshal(DemoCreateRequest(minimal), options);
}

}  // namespace vel::projectspec
