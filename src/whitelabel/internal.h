// Package-internal steps, declared for the package's own files and tests.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/error.h"
#include "imaging/imaging.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {

// Icons.
std::string resolveIcon(const std::string& root, const std::string& variantFolder, const std::string& iconPath,
                        std::ostream& warnings);
Result<imaging::Image> decodePNG(const std::string& path);
imaging::Image scaleImage(const imaging::Image& image, int size);

// Local apply and patches.
std::vector<std::string> appIconDestinations(const std::string& root, const std::string& techStack);
Result<void> walkIOSPbxproj(const std::string& root,
                            const std::function<void(std::vector<std::string>& lines)>& edit);
// "AppIcon.png" when the icon set holds it and no icon.png, else "icon.png".
std::string iconSetFileName(const std::string& iconSet);

// Store metadata.
bool hasLocaleMetadata(const std::string& folder, const std::string& variantFolder, std::ostream& warnings);
Result<int> copyMetadataTree(const std::string& source, const std::string& target, const std::string& platform,
                             const std::string& variantFolder, std::ostream& warnings);
Result<int> writeLegacyMetadata(const std::string& target, const std::string& platform,
                                const MaterializeOptions& options, std::ostream& warnings);
TranslationMap applyTitleFallbacks(const TranslationMap& translations, const MaterializeOptions& options);
std::string overlayText(const std::string& path, const std::string& variantFolder, std::ostream& warnings);
Result<void> writeTxt(const std::string& path, const std::string& text, int limit);
std::string clamp(const std::string& text, int limit);
bool fileNonEmpty(const std::string& path);
std::string iosLocaleDir(const std::string& locale);
bool isNonLocaleDir(const std::string& name);

// Native configuration.
std::string resolveProviderID(const json::Value& merged, const json::Value& systemProperties);
std::string resolvePrimaryColor(const json::Value& merged);
// "https://api." and the host of a homepage address given with or without scheme and path.
std::string apiBaseFromHomepage(const std::string& homepage);

}  // namespace vel::whitelabel
