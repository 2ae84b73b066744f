/*
 * Gives a test a randomly named directory whose files are written and read byte for byte, and
 * builds patterns matching such paths. The constructor sets path_, file() derives the other paths
 * from it, and the destructor removes the tree. temp_file_pattern relies on the form of name
 * chosen in the constructor.
 */
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace testing_support {

// "merva-test-" and six letters or digits, created where no directory of that name is.
TempDir::TempDir() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // The range is inclusive: 62 characters and the terminating NUL make sizeof 63, so the last
  // index is 61.
  std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "merva-test-";
    for (int i = 0; i < 6; ++i) name += kChars[pick(random)];
    std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::error_code error;
    // False both for a name already taken and for an error; either way another name is tried.
    if (std::filesystem::create_directory(path, error)) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
      path_ = path.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempDir::exists(const std::string& name) const {
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(file(name)));
}

std::string regex_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string temp_file_pattern(const TempDir& dir, const std::string& name) {
  const std::string& path = dir.path();
  const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
  // The 6 cut off is the suffix length from the constructor: /tmp/merva-test-Ab3xY9 keeps
  // /tmp/merva-test- and gets six \w.
  return regex_escaped(path.substr(0, path.size() - 6)) + "\\w\\w\\w\\w\\w\\w" +
         regex_escaped(separator + name);
}

}  // namespace testing_support
