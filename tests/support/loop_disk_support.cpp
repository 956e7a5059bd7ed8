#include "support/loop_disk.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace varnisk::testing {
namespace {

namespace fs = std::filesystem;

std::string loop_disk_failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// mkfs.ext4 where Debian puts it, whatever the test's PATH holds.
std::string mkfs_ext4_path() {
  for (const char* path : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

// Runs a program to its end; its exit status, or -1 when it could not run.
int run_to_its_end(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

LoopDisk::LoopDisk(fs::path image, fs::path mount_point, LoopDiskOptions options)
    : image_(std::move(image)), mount_point_(std::move(mount_point)) {
  if (::geteuid() != 0) {
    unavailable_ = "attaching and mounting a disk image needs root";
    return;
  }
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
    unavailable_ = loop_disk_failure("no loop device here: /dev/loop-control");
    return;
  }
  const std::string mkfs = mkfs_ext4_path();
  if (mkfs.empty()) {
    unavailable_ = "mkfs.ext4 (e2fsprogs) is not installed";
    return;
  }
  {
    core::UniqueFd file(::open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file || ::ftruncate(file.get(), static_cast<off_t>(options.mib << 20)) != 0) {
      unavailable_ = loop_disk_failure("cannot make the image " + image_.string());
      return;
    }
  }
  if (run_to_its_end({mkfs, "-q", "-F", "-b", "4096", "-I", std::to_string(options.inode_bytes), image_.string()}) != 0) {
    unavailable_ = "mkfs.ext4 failed on " + image_.string();
    return;
  }
  fs::create_directories(mount_point_);
  if (attach()) mount();
}

LoopDisk::~LoopDisk() {
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

dev_t LoopDisk::device() const {
  struct stat st {};
  return ::stat(mount_point_.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A free loop device bound to the image; it lets go of the image once the last holder closes
// it, so nothing stays attached after the test.
bool LoopDisk::attach() {
  core::UniqueFd image(::open(image_.c_str(), O_RDWR | O_CLOEXEC));
  core::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!image || !control) {
    unavailable_ = loop_disk_failure("cannot open the image or /dev/loop-control");
    return false;
  }
  for (int tries = 0; tries < 16; ++tries) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) {
      unavailable_ = loop_disk_failure("no free loop device");
      return false;
    }
    const std::string path = "/dev/loop" + std::to_string(number);
    core::UniqueFd device(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!device) {
      unavailable_ = loop_disk_failure("cannot open " + path);
      return false;
    }
    struct loop_config config {};
    config.fd = static_cast<std::uint32_t>(image.get());
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) {
      loop_ = std::move(device);  // the one before, if any, lets go of the image now
      loop_path_ = path;
      return true;
    }
    if (errno != EBUSY) {
      unavailable_ = loop_disk_failure("cannot attach the image to " + path);
      return false;
    }
    // Another program took that device meanwhile: ask for the next free one.
  }
  unavailable_ = "every free loop device was taken before it could be attached";
  return false;
}

bool LoopDisk::mount() {
  if (::mount(loop_path_.c_str(), mount_point_.c_str(), "ext4", 0, nullptr) != 0) {
    unavailable_ = loop_disk_failure("cannot mount " + loop_path_);
    return false;
  }
  mounted_ = true;
  unavailable_.clear();
  return true;
}

bool LoopDisk::unmount() {
  if (!mounted_) return true;
  if (::umount(mount_point_.c_str()) != 0) {
    unavailable_ = loop_disk_failure("cannot unmount " + mount_point_.string());
    return false;
  }
  mounted_ = false;
  return true;
}

bool LoopDisk::mount_again_elsewhere() {
  if (!unmount()) return false;
  // The device before is still held here, so the next free one has another number.
  return attach() && mount();
}

}  // namespace varnisk::testing
