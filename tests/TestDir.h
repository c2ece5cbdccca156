// A fresh temporary directory made the current directory for one test, because the
// machine looks for DOS.bin and BIOSData/ in the current directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TTempCwd {
 public:
  TTempCwd() {
    namespace fs = std::filesystem;
    Old = fs::current_path();
#ifdef _WIN32
    // No mkdtemp there: a name from the clock and a counter, taken with create_directory,
    // which fails rather than reuse a folder that exists.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (unsigned n = 0;; ++n) {
      Dir = fs::temp_directory_path() /
            ("vuvuve-test-" + std::to_string(stamp) + "-" + std::to_string(n));
      if (fs::create_directory(Dir)) break;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "vuvuve-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    Dir = mkdtemp(buf.data());
#endif
    fs::current_path(Dir);
  }
  ~TTempCwd() {
    std::error_code ec;
    std::filesystem::current_path(Old, ec);
    std::filesystem::remove_all(Dir, ec);
  }
  // Writes a file (parent folders included) relative to the directory.
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::filesystem::path p = Dir / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path Dir;

 private:
  std::filesystem::path Old;
};
