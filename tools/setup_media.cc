#include "tools/setup_media.h"

#include <fstream>
#include <system_error>

#include "sim/usbmodem/synthetic_images.h"

namespace velarion::tools {

namespace {

namespace fs = std::filesystem;

const std::string kFirst(kPlaceholderRun, static_cast<char>(0xE4));
const std::string kSecond(kPlaceholderRun, static_cast<char>(0xE5));

// What a network driver's template says beyond the lines every template shares.
struct NetworkInf {
  const char* driver;
  const char* description;
  const char* parameter_prefix;  // the driver's VC values: Rfc2364Vpi or Rfc1483Vpi
  // Lines of the driver key's values beyond the VC.
  const char* more_values;
};

// The Ethernet adapter's key asks the settings library for its dialog once (AdvConfig), so the
// user sees the VC the installation gave before the library applies it.
constexpr NetworkInf kNetworkInfs[] = {
    {"cvlusbaw", "Tarvex Velarion ADSL WAN", "Rfc2364", ""},
    {"cvlusbae", "Tarvex Velarion ADSL Ethernet", "Rfc1483", "HKR,,AdvConfig,,\"1\"\r\n"},
};

// The loaded modem's identities (images A or A', C and B) and the blank controller's.
constexpr const char* kLoadedModemIds = "USB\\VID_17A4&PID_447F,USB\\VID_17A4&PID_4491,USB\\VID_17A4&PID_4470";
constexpr const char* kBlankControllerId = "USB\\VID_17A4&PID_4400";
constexpr const char* kLoader = "cvlldr";

// The marker line by which old OEM copies are found, the class, and the maker's models section
// up to its model line.
std::string TemplateHead(const std::string& name, const char* class_name, const char* class_guid) {
  return ";TVX-" + name + "\r\n" +
         "[Version]\r\n"
         "Signature=\"$CHICAGO$\"\r\n"
         "Class=" + class_name + "\r\n" +
         "ClassGUID=" + class_guid + "\r\n" +
         "Provider=%Tvx%\r\n"
         "\r\n"
         "[Manufacturer]\r\n"
         "%Tvx%=Tvx\r\n"
         "\r\n"
         "[Tvx]\r\n";
}

// The install section's service: the driver's file in the drivers folder, its function driver.
// On NT it becomes the driver's service key and the device's `Service`; on 9x the driver key's
// `DeviceVxDs` (the network drivers) or `NTMPDriver` (the loader).
std::string ServiceSections(const std::string& install, const std::string& driver) {
  return "[" + install + ".Services]\r\n" +
         "AddService=" + driver + ",2," + install + ".Service\r\n" +
         "\r\n"
         "[" + install + ".Service]\r\n" +
         "ServiceType=1\r\n"
         "StartType=3\r\n"
         "ErrorControl=1\r\n"
         "ServiceBinary=%12%\\" + driver + ".sys\r\n" +
         "\r\n";
}

std::string NetworkTemplate(const NetworkInf& inf) {
  std::string name = std::string(inf.driver) + ".inf";
  std::string prefix = inf.parameter_prefix;
  return TemplateHead(name, "Net", "{4D36E972-E325-11CE-BFC1-08002BE10318}") +
         "%Modem.Desc%=Modem.Install," + kLoadedModemIds + "\r\n" +
         "\r\n"
         "[Modem.Install]\r\n"
         "AddReg=Modem.Reg,Modem.Params\r\n"
         "\r\n" +
         ServiceSections("Modem.Install", inf.driver) +
         "[Modem.Reg]\r\n"
         "HKR,," + prefix + "Vpi,,\"" + kFirst + "\r\n" +
         "HKR,," + prefix + "Vci,,\"" + kSecond + "\r\n" + inf.more_values +
         "\r\n"
         "[Modem.Params]\r\n"
         "HKR,Ndi\\params\\" + prefix + "Vpi,ParamDesc,,\"VPI\"\r\n" +
         "HKR,Ndi\\params\\" + prefix + "Vci,ParamDesc,,\"VCI\"\r\n" +
         "\r\n"
         "[Strings]\r\n"
         "Tvx=\"Tarvex\"\r\n"
         "Modem.Desc=\"" + inf.description + "\"\r\n";
}

std::string LoaderTemplate() {
  return TemplateHead(std::string(kLoader) + ".inf", "USB", "{36FC9E60-C465-11CF-8056-444553540000}") +
         "%Loader.Desc%=Loader.Install," + kBlankControllerId + "\r\n" +
         "\r\n"
         "[Loader.Install]\r\n"
         "\r\n" +
         ServiceSections("Loader.Install", kLoader) +
         "[Strings]\r\n"
         "Tvx=\"Tarvex\"\r\n"
         "Loader.Desc=\"Tarvex Velarion ADSL Loader\"\r\n";
}

// The packed name of an INF: the "f" of ".inf" becomes "_".
std::string PackedInfName(const std::string& driver) { return driver + ".in_"; }

bool WriteFile(const fs::path& path, const std::string& bytes, std::string* error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DataFiles(std::uint64_t seed) {
  std::vector<std::pair<std::string, std::string>> files;
  sim::usbmodem::DspImage dsp = sim::usbmodem::MakeDspImage(seed);
  for (std::size_t i = 0; i < dsp.pieces.size(); ++i) {
    files.emplace_back("rtbld" + std::to_string(i) + ".bnm", dsp.pieces[i]);
  }
  std::vector<std::uint8_t> fpga = sim::usbmodem::MakeFpgaImage(seed);
  files.emplace_back("fpga.bin", std::string(fpga.begin(), fpga.end()));
  return files;
}

std::vector<MediaFolder> MediaFolders() {
  struct Mode {
    const char* mode;
    const char* driver;
    std::vector<const char*> folders;
  };
  // ATM has no driver of its own among ours: its folders carry the WAN driver.
  const Mode modes[] = {
      {"WAN", "cvlusbaw", {"Win98FE", "Win98SEME2KXP"}},
      {"LAN", "cvlusbae", {"Win98FE", "Win98SEME", "Win2KXP"}},
      {"ATM", "cvlusbaw", {"Win98SE", "WinME2KXP"}},
  };
  std::vector<std::string> data;
  for (const auto& [name, bytes] : DataFiles(1)) data.push_back(name);
  std::vector<MediaFolder> folders;
  for (const Mode& mode : modes) {
    for (const char* folder : mode.folders) {
      MediaFolder media;
      media.path = std::string("Installer\\") + mode.mode + "\\" + folder;
      media.network_driver = mode.driver;
      media.files = {std::string(mode.driver) + ".sys", std::string(kLoader) + ".sys"};
      media.files.insert(media.files.end(), data.begin(), data.end());
      media.files.push_back(std::string(mode.driver) + ".inf");
      media.files.push_back(std::string(kLoader) + ".inf");
      folders.push_back(std::move(media));
    }
  }
  return folders;
}

std::string InfTemplate(const std::string& driver) {
  for (const NetworkInf& inf : kNetworkInfs) {
    if (driver == inf.driver) return NetworkTemplate(inf);
  }
  return driver == kLoader ? LoaderTemplate() : std::string();
}

std::string FilespecText(const MediaFolder& folder) {
  std::string text;
  for (const std::string& file : folder.files) {
    bool inf = file.size() > 4 && file.compare(file.size() - 4, 4, ".inf") == 0;
    text += inf ? file + "\r\n" : file + ",12\r\n";
  }
  return text;
}

bool BuildMedia(const MediaOptions& options, std::string* error) {
  std::vector<std::pair<std::string, std::string>> data = DataFiles(options.seed);
  for (const MediaFolder& media : MediaFolders()) {
    fs::path folder = options.root;
    std::string rest = media.path;
    for (std::size_t slash; (slash = rest.find('\\')) != std::string::npos; rest.erase(0, slash + 1)) {
      folder /= rest.substr(0, slash);
    }
    folder /= rest;
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
      *error = "cannot make " + folder.string() + ": " + made.message();
      return false;
    }
    for (const std::string& driver : {media.network_driver, std::string(kLoader)}) {
      auto module = options.drivers.find(driver);
      if (module == options.drivers.end()) {
        *error = "no module given for the driver " + driver;
        return false;
      }
      std::error_code copied;
      fs::copy_file(module->second, folder / (driver + ".sys"), fs::copy_options::overwrite_existing, copied);
      if (copied) {
        *error = "cannot copy " + module->second.string() + ": " + copied.message();
        return false;
      }
      if (!WriteFile(folder / PackedInfName(driver), InfTemplate(driver), error)) return false;
    }
    for (const auto& [name, bytes] : data) {
      if (!WriteFile(folder / name, bytes, error)) return false;
    }
    if (!WriteFile(folder / "filespec", FilespecText(media), error)) return false;
  }
  for (const auto& [name, module] : options.programs) {
    fs::path folder = options.root / "Installer" / "Programs";
    std::error_code failed;
    fs::create_directories(folder, failed);
    if (!failed) fs::copy_file(module, folder / (name + ".exe"), fs::copy_options::overwrite_existing, failed);
    if (failed) {
      *error = "cannot copy " + module.string() + ": " + failed.message();
      return false;
    }
  }
  return true;
}

}  // namespace velarion::tools
