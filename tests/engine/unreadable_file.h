#pragma once
// A path that exists and is no folder, but whose content cannot be read while the object lives: on
// Linux a bound local socket, on Windows a file held open without sharing.
#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace Kestrilon::Testing {

class UnreadableFile {
 public:
  explicit UnreadableFile(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
#ifdef _WIN32
    EXPECT_EQ(::_wsopen_s(&fd_, path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE), 0)
        << path;
#else
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.string().size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
#endif
  }
  ~UnreadableFile() {
#ifdef _WIN32
    if (fd_ >= 0) ::_close(fd_);
#else
    if (fd_ >= 0) close(fd_);
#endif
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace Kestrilon::Testing
