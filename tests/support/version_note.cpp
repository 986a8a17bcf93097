/*
 * Writes a copy of an ELF program whose version note holds a given four-part version. It builds
 * the note's bytes in a side file, has objcopy put them into the copy, then deletes the side file.
 */
#include "support/version_note.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace Kestrilon::Testing {

bool CopyWithVersion(const std::filesystem::path& program, const std::filesystem::path& copy,
                     const std::string& version) {
  unsigned parts[4] = {};
  char dot1 = 0, dot2 = 0, dot3 = 0;
  std::istringstream in(version);
  // Any single character separates the parts; fewer than four numbers fail.
  if (!(in >> parts[0] >> dot1 >> parts[1] >> dot2 >> parts[2] >> dot3 >> parts[3])) return false;
  const uint32_t ms = (parts[0] << 16) | parts[1], ls = (parts[2] << 16) | parts[3];
  // The note: namesz, descsz, type, "Kestrilon" padded to 12, then VS_FIXEDFILEINFO's 13 DWORDs.
  std::vector<uint32_t> words = {10, 52, 1};
  // The array's unused bytes are zero, so the name is padded with NULs; namesz 10 is its nine
  // characters plus one NUL.
  char name[12] = "Kestrilon";
  uint32_t nameWords[3];
  std::memcpy(nameWords, name, sizeof name);
  words.insert(words.end(), nameWords, nameWords + 3);
  // ms and ls are given twice, first as the file version and then as the product version; descsz
  // 52 is these 13 words of four bytes.
  const uint32_t block[13] = {0xFEEF04BDu, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0, 0, 1, 0, 0, 0};
  words.insert(words.end(), block, block + 13);
  const std::filesystem::path note = copy.string() + ".note";
  {
    std::ofstream out(note, std::ios::binary);
    // Words are written in host byte order.
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  }
  const std::string command = "objcopy --update-section .note.kestrilon.version='" + note.string() + "' '" +
                              program.string() + "' '" + copy.string() + "'";
  const int status = std::system(command.c_str());
  // The side file goes whether objcopy succeeded or not.
  std::filesystem::remove(note);
  // Success needs the shell to have exited normally with status 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace Kestrilon::Testing
