// Pieces of the package that its tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devices/devices.h"

namespace vel::devices {

// The steps of the device listing: ordering, sections and formats.
struct deviceSection {
  std::string title;
  std::vector<Device> devices;
};
std::vector<Device> listAndroid(executil::Host& h);
int deviceOrder(const Device& d);
void sortDevices(std::vector<Device>& devices);
std::string truncate(std::string_view text, std::size_t width);
std::string formatOSDisplay(const Device& d);
std::vector<deviceSection> buildDeviceSections(const std::vector<Device>& devices, std::string_view platform);
std::string printGroupedDeviceList(const std::vector<Device>& devices, std::string_view platform);
std::string devicesJSON(const std::vector<Device>& devices);

}  // namespace vel::devices
