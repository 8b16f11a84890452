// The POSIX backend's DeleteFileA where the system refuses a step: the folder, the mount or
// the disk refuses the deletion, the file system cannot rename without replacing, or every
// private name is taken. Each case runs in a child process, whose refused calls (a seccomp
// filter) and mounts stay its own.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/e2e.h"
#include "tests/support/refused_calls.h"

using namespace plat;

namespace {

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;
const std::string old_text = "an old file\r\n";

// The child's verdicts besides a Windows error number.
constexpr int deleted = 1000;        // DeleteFileA succeeded
constexpr int cannot_set_up = 1001;  // the case's conditions cannot be made here
constexpr int not_kept = 1002;       // the file lost its name or its bytes
constexpr int names_left = 1003;     // a private name is left in the folder

// Names in `folder` that the backend made for itself.
bool private_names_in(const std::string& folder) {
  bool found = false;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr)
    found = found || std::string(entry->d_name).rfind(".bookdecode-", 0) == 0;
  if (dir != nullptr) ::closedir(dir);
  return found;
}

// Runs `set_up` then DeleteFileA(`name`) in a child, which reports through a pipe: deleted,
// or the last error, then not_kept or names_left when the file is not where it was.
int delete_in_child(const temp_folder& folder, const std::string& name,
                    const std::function<bool()>& set_up) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    int verdict = cannot_set_up;
    if (set_up()) {
      const os_table& os = posix_os();
      verdict = os.DeleteFileA(name.c_str()) ? deleted : static_cast<int>(os.GetLastError());
    }
    (void)!::write(report[1], &verdict, sizeof verdict);
    _exit(0);
  }
  ::close(report[1]);
  int verdict = -1;
  if (::read(report[0], &verdict, sizeof verdict) != sizeof verdict) verdict = -1;
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (verdict == deleted || verdict == cannot_set_up) return verdict;
  if (!folder.exists("old") || folder.read("old") != old_text) return not_kept;
  if (private_names_in(folder.path)) return names_left;
  return verdict;
}

bool refuse(const std::vector<refused_call>& calls) {
  std::string why;
  return refuse_calls(calls, &why);
}

// A mount namespace of the child's own, where its mounts stay.
bool own_mounts() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool become_nobody() {
  return ::getuid() != 0 ||
         (::setgroups(0, nullptr) == 0 && ::setgid(nogroup) == 0 && ::setuid(nobody) == 0);
}

// Why the calls of a child cannot be refused here, or empty when they can. Under an emulator
// the filter would see the host's calls, numbered otherwise.
std::string why_no_refusals() {
  if (running_under_emulator()) return "the emulator makes the system calls, numbered as its own";
  std::string why;
  const pid_t pid = ::fork();
  if (pid == 0) _exit(refuse_calls({{"renameat2", EINVAL}}, &why) ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "no seccomp filter can be set here";
}

const std::vector<refused_call> every_unlink = {{"unlink", EIO}, {"unlinkat", EIO}};

// An old file that cannot be deleted keeps its name and its bytes, and the failure gives the
// deletion's own reason: access denied where the folder, the mount or the name (a mount
// point) refuses it; the disk's failure where the unlink after the rename aside fails.
TEST(PosixDelete, ADeletionTheSystemRefusesGivesItsOwnReason) {
  struct row {
    const char* name;
    std::function<bool(const temp_folder&)> set_up;
    int expected;
  };
  const row rows[] = {
      {"a folder the user may not write",
       [](const temp_folder& f) {
         return (::getuid() != 0 || (::chown(f.path.c_str(), nobody, nogroup) == 0 &&
                                     ::chown(f.file("old").c_str(), nobody, nogroup) == 0)) &&
                ::chmod(f.path.c_str(), 0555) == 0 && become_nobody();
       },
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"a read-only mount",
       [](const temp_folder& f) {
         return own_mounts() &&
                ::mount(f.path.c_str(), f.path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, f.path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                        nullptr) == 0;
       },
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"a name that is a mount point (EBUSY)",
       [](const temp_folder& f) {
         return own_mounts() && ::mount(f.file("old").c_str(), f.file("old").c_str(), nullptr,
                                        MS_BIND, nullptr) == 0;
       },
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"an unlink that fails after the rename aside",
       [](const temp_folder&) { return why_no_refusals().empty() && refuse(every_unlink); },
       static_cast<int>(ERROR_GEN_FAILURE)},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    temp_folder folder;
    ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
    folder.write("old", old_text);
    const int verdict =
        delete_in_child(folder, folder.file("old"), [&] { return c.set_up(folder); });
    ::chmod(folder.path.c_str(), 0755);
    if (verdict == cannot_set_up) {
      std::cout << "[ SKIPPED  ] " << c.name << ": cannot be made here\n";
      continue;
    }
    EXPECT_EQ(verdict, c.expected) << "1000: deleted; 1002: the file was lost; 1003: a "
                                      "private name was left";
  }
}

// Where renameat2 cannot keep from replacing (EINVAL: a FUSE or network file system) or does
// not exist (ENOSYS), the old file is deleted all the same, leaving no private name, and a held
// file is still refused as in use.
TEST(PosixDelete, WithoutNoReplaceTheOldFileIsStillDeletedAsBefore) {
  if (const std::string why = why_no_refusals(); !why.empty()) GTEST_SKIP() << why;
  for (const int error : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(error == EINVAL ? "EINVAL" : "ENOSYS");
    const std::vector<refused_call> no_flag = {{"renameat2", error}};
    temp_folder folder;
    folder.write("old", old_text);
    EXPECT_EQ(delete_in_child(folder, folder.file("old"), [&] { return refuse(no_flag); }),
              deleted);
    EXPECT_FALSE(folder.exists("old"));
    EXPECT_FALSE(private_names_in(folder.path));

    folder.write("old", old_text);
    {
      lock_holder holder(folder.file("old"), lock_kind::flock_shared);
      ASSERT_TRUE(holder.holding());
      EXPECT_EQ(delete_in_child(folder, folder.file("old"), [&] { return refuse(no_flag); }),
                static_cast<int>(ERROR_SHARING_VIOLATION));
      EXPECT_TRUE(holder.release());
    }
  }
}

// A FUSE file system (bindfs) over a folder, mounted for the life of the object.
class fuse_mount {
 public:
  explicit fuse_mount(const temp_folder& below) : at_(below.path + "-fuse") {
    if (::system("command -v bindfs >/dev/null 2>&1") != 0) {
      why_ = "no bindfs (package bindfs)";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::mkdir(at_.c_str(), 0755) != 0) {
      why_ = "no FUSE here (/dev/fuse)";
      return;
    }
    const std::string command = "bindfs '" + below.path + "' '" + at_ + "' 2>/dev/null";
    mounted_ = ::system(command.c_str()) == 0;
    if (!mounted_) why_ = "bindfs cannot mount here";
  }
  ~fuse_mount() {
    if (mounted_)
      (void)!::system(
          ("fusermount -u '" + at_ + "' 2>/dev/null || umount '" + at_ + "' 2>/dev/null").c_str());
    ::rmdir(at_.c_str());
  }
  fuse_mount(const fuse_mount&) = delete;
  fuse_mount& operator=(const fuse_mount&) = delete;

  const std::string& path() const { return at_; }
  // Why it could not be mounted, or empty.
  const std::string& why() const { return why_; }

 private:
  std::string at_;
  std::string why_;
  bool mounted_ = false;
};

// On a real FUSE file system, which refuses RENAME_NOREPLACE and keeps an unlinked file that
// is still open under a hidden name of its own, the old file is deleted and the folder is left
// with nothing of the deletion's; a held file is refused as in use.
TEST(PosixDelete, OnAFuseFileSystemTheOldFileIsDeletedLeavingNothing) {
  if (running_under_emulator()) GTEST_SKIP() << "the emulator's FUSE is the host's";
  temp_folder below;
  fuse_mount fuse(below);
  if (!fuse.why().empty()) GTEST_SKIP() << fuse.why();
  below.write("old", old_text);
  const std::string old = fuse.path() + "/old";
  EXPECT_EQ(delete_in_child(below, old, [] { return true; }), deleted);
  DIR* dir = ::opendir(below.path.c_str());
  std::vector<std::string> left;
  while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr)
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
      left.push_back(entry->d_name);
  if (dir != nullptr) ::closedir(dir);
  EXPECT_EQ(left, std::vector<std::string>{});

  below.write("old", old_text);
  lock_holder holder(old, lock_kind::flock_shared);
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(delete_in_child(below, old, [] { return true; }),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(holder.release());
}

// Private names found taken time after time (renameat2 refusing each as existing, or, without
// RENAME_NOREPLACE, each private folder): the deletion gives up after its tries and fails as a
// plain failure, not as a file another program made, and nothing is moved or left behind.
TEST(PosixDelete, EveryPrivateNameTakenFailsForNoOtherReason) {
  if (const std::string why = why_no_refusals(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<refused_call> rows[] = {
      {{"renameat2", EEXIST}},
      {{"renameat2", EINVAL}, {"mkdir", EEXIST}, {"mkdirat", EEXIST}},
  };
  for (const std::vector<refused_call>& calls : rows) {
    SCOPED_TRACE(calls.size() == 1 ? "every private name taken"
                                   : "every private folder taken, without RENAME_NOREPLACE");
    temp_folder folder;
    folder.write("old", old_text);
    EXPECT_EQ(delete_in_child(folder, folder.file("old"), [&] { return refuse(calls); }),
              static_cast<int>(ERROR_GEN_FAILURE));
  }
}

}  // namespace
