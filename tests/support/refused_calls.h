// System calls made to fail with a chosen errno, through a seccomp filter on the calling
// process and every program it starts: a file system that refuses RENAME_NOREPLACE (EINVAL),
// an old kernel without renameat2 (ENOSYS), a deletion that fails on the disk (EIO).
#pragma once

#include <string>
#include <vector>

// A system call by its name and the errno it fails with.
struct refused_call {
  std::string name;
  int error;
};

// Parses "NAME=ERRNO" ("renameat2=EINVAL"); false for a name or errno this does not know.
bool parse_refused_call(const std::string& word, refused_call* call);

// Makes every call named fail from here on, in this process and the ones it starts: false
// when the filter cannot be set (the system has no seccomp), with `why` saying so. Calls a
// name stands for that this processor lacks (unlink, where only unlinkat exists) are left out.
bool refuse_calls(const std::vector<refused_call>& calls, std::string* why);
