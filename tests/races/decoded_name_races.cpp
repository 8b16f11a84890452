// decoded-name-races PROGRAM QUELB_EER KIND RUNS [RUNNER...]: runs the program RUNS times in
// a fresh folder with an old decoded file, racing it as KIND says, and prints the counts of
// what the runs left. The racer reacts to the program's own steps through inotify, so that
// each race is aimed at the moment the old file lies under its private name:
//   random-signal  SIGINT, SIGQUIT, SIGHUP or SIGTERM at a random moment of the first 1.2 ms
//   aimed-signal   one of those four as the old decoded file leaves its name
//   aimed-sigkill  SIGKILL as the old decoded file leaves its name
//   swap           a held file swapped under the name when the program opens the old file,
//                  and a third file put there as soon as the name is taken and free
//   swap-folder    a folder swapped under the name when the program opens the old file
// RUNNER words (refuse-calls renameat2=EINVAL --) go before the program. The runs' folders are
// made in TMPDIR.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const book = "Book of the Law.txt";
const char* const decoded = "Book of the Law Decoded.txt";

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::exit(3);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string read_file(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

std::vector<std::string> private_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr)
    if (std::strncmp(entry->d_name, ".bookdecode-", 12) == 0) names.push_back(entry->d_name);
  if (dir != nullptr) ::closedir(dir);
  return names;
}

void remove_tree(const std::string& path) {
  const std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: decoded-name-races PROGRAM QUELB_EER KIND RUNS [RUNNER...]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::string eer = read_file(argv[2]);
  const std::string kind = argv[3];
  const int runs = std::atoi(argv[4]);
  std::vector<std::string> words(argv + 5, argv + argc);
  words.push_back(program);
  std::string input;
  for (int i = 0; i < 400; ++i)
    input += "a\r\n";
  std::mt19937 random(12345);
  const int signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
  std::map<std::string, int> counts;
  // In TMPDIR, which may be on the file system to try (a FUSE mount).
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bookdecode-races-XXXXXX";
  char* base = pattern.data();
  if (::mkdtemp(base) == nullptr) return 3;
  for (int run = 0; run < runs; ++run) {
    const std::string folder = std::string(base) + "/" + std::to_string(run);
    ::mkdir(folder.c_str(), 0755);
    write_file(folder + "/" + book, "the book\r\n");
    write_file(folder + "/quelb.eer", eer);
    write_file(folder + "/" + decoded, "an old decoded file\r\n");
    write_file(folder + "/in", input);
    write_file(folder + "/held", "a held file\r\n");
    write_file(folder + "/third", "a third file\r\n");
    ::mkdir((folder + "/folder").c_str(), 0755);
    // The held file's holder: an open with a shared flock, as another program holds it.
    const int held = ::open((folder + "/held").c_str(), O_RDONLY | O_CLOEXEC);
    ::flock(held, LOCK_SH);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_MOVED_FROM);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(folder.c_str()) != 0) _exit(126);
      const int in = ::open("in", O_RDONLY);
      const int out = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<char*> argv_words;
      for (std::string& w : words)
        argv_words.push_back(w.data());
      argv_words.push_back(nullptr);
      ::execvp(argv_words[0], argv_words.data());
      _exit(127);
    }
    const int signal = signals[random() % 4];
    bool opened = false;
    bool acted = false;
    if (kind == "random-signal") {
      ::usleep(static_cast<useconds_t>(random() % 1200));
      ::kill(pid, signal);
      acted = true;
    }
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      pollfd p{watch, POLLIN, 0};
      if (acted || ::poll(&p, 1, 1) <= 0) {
        if (acted) ::usleep(100);
        continue;
      }
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n && !acted;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0 || std::strcmp(e->name, decoded) != 0) continue;
        const std::string name = folder + "/" + decoded;
        if ((e->mask & IN_OPEN) != 0 && !opened) {
          opened = true;
          if (kind == "swap") ::rename((folder + "/held").c_str(), name.c_str());
          if (kind == "swap-folder") {
            ::rename(name.c_str(), (folder + "/moved").c_str());
            ::rename((folder + "/folder").c_str(), name.c_str());
          }
        }
        if ((e->mask & IN_MOVED_FROM) != 0) {
          acted = true;
          if (kind == "aimed-signal") ::kill(pid, signal);
          if (kind == "aimed-sigkill") ::kill(pid, SIGKILL);
          // The third file takes the name only while no file has it.
          const std::string third = folder + "/third";
          if (kind == "swap" &&
              ::renameat2(AT_FDCWD, third.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0 &&
              errno == EINVAL && ::link(third.c_str(), name.c_str()) == 0)
            ::unlink(third.c_str());
        }
      }
    }
    ::close(watch);
    const std::vector<std::string> left = private_names(folder);
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    counts["runs"] += 1;
    counts[WIFSIGNALED(status) ? "ended by a signal"
                               : "exit " + std::to_string(WEXITSTATUS(status))] += 1;
    if (!left.empty()) counts["private names left"] += 1;
    if (!left.empty() && succeeded) counts["private names left by a run that exited 0"] += 1;
    const std::string out = read_file(folder + "/out");
    if (out.rfind("Error ", 0) == 0) counts[out.substr(0, 9)] += 1;
    // The held file: still with a name and its bytes, or stranded.
    struct stat st {};
    if (::fstat(held, &st) == 0 && st.st_nlink == 0) counts["held file lost"] += 1;
    for (const std::string& name : left) {
      if (read_file(folder + "/" + name) == "a held file\r\n") {
        counts["held file under a private name"] += 1;
        if (succeeded) counts["held file stranded by a run that exited 0"] += 1;
      }
      struct stat pst {};
      if (::lstat((folder + "/" + name).c_str(), &pst) == 0 && S_ISDIR(pst.st_mode))
        counts["folder under a private name"] += 1;
    }
    struct stat dst {};
    if (kind == "swap-folder" && ::lstat((folder + "/" + decoded).c_str(), &dst) != 0)
      counts["swapped folder without its name"] += 1;
    ::close(held);
    remove_tree(folder);
  }
  remove_tree(base);
  std::printf("%s", kind.c_str());
  for (int i = 5; i < argc; ++i)
    std::printf(" %s", argv[i]);
  std::printf(":");
  for (const auto& [what, count] : counts)
    std::printf(" %s=%d;", what.c_str(), count);
  std::printf("\n");
  return 0;
}
