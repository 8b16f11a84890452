// Running the built program end to end (stub).
#include "tests/support/e2e.h"

temp_folder::temp_folder() {}
temp_folder::~temp_folder() {}
std::string temp_folder::file(const std::string& name) const { return path + "/" + name; }
void temp_folder::write(const std::string&, const std::string&) const {}
std::string temp_folder::read(const std::string&) const { return {}; }
bool temp_folder::exists(const std::string&) const { return false; }
run_result run_bookdecode(const temp_folder&, const std::string&, input_via,
                          const std::map<std::string, std::string>&) {
  return {};
}
void install_error_file(const temp_folder&) {}
bool running_windows_build() { return false; }
