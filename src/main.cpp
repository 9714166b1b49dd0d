// SPDX-License-Identifier: MIT
// Entry point and driver: the run sequence, the two file stages and the process set-up. Every
// byte for standard error comes from the report (report.hpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "buffer.hpp"
#include "cipher.hpp"
#include "io.hpp"
#include "options.hpp"
#include "report.hpp"
#if defined(VIGENERE_FLOOR)
#include "floor.hpp"  // the benchmark's floor: the same run with the cipher left out
#endif

namespace {

// Reads until size bytes are in or a read returns no more: the count, short only at the end.
size_t readPiece(int fd, char* data, size_t size, const std::string& relativePath) {
  const ssize_t got = readAll(fd, data, size);
  if (got < 0) fatalFileReport("read", relativePath, errno);
  return static_cast<size_t>(got);
}

messageText readFile(const std::string& relativePath) {
  const int fd = openFile(relativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatalFileReport("open", relativePath, errno);

  // The reported size is only a first guess: pipes and devices report 0 and still have bytes.
  struct stat status {};
  size_t capacity = 64 * 1024;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    capacity = static_cast<size_t>(status.st_size) + 1;  // + 1 to see the end in one more read
  }
  messageText content;
  for (;;) {
    const size_t used = content.size();
    // A size no buffer can have (a sparse file of exabytes) is memory that cannot be had too.
    const size_t wanted = std::max(capacity, used * 2);
    if (wanted > content.max_size()) fatalFileReport("read", relativePath, ENOMEM);
    overwrite(content, wanted, [&](char* data, size_t size) {
      // Piece by piece, each read into pages taken just before (buffer.hpp says why); a piece
      // that comes back short is the end of the file.
      if (tooSmallForPieces(size))
        return used + readPiece(fd, data + used, size - used, relativePath);
      size_t filled = used;
      while (filled < size) {
        const size_t end = pieceEnd(data, filled, size);
        takePiece(data + filled, end - filled);
        const size_t got = readPiece(fd, data + filled, end - filled, relativePath);
        filled += got;
        if (filled < end) break;
      }
      return filled;
    });
    if (content.size() < wanted) break;  // a read came back short: the end of the file
  }
  ::close(fd);
  return content;
}

// True when the file-size limit would stop a file of length bytes part of the way. Asked
// before anything is touched, since a reservation that keeps the size does not check it.
bool beyondFileSizeLimit(size_t length) {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         length > limit.rlim_cur;
}

// Stands in for an errno when nothing can be reserved: no such call here, or a file system
// that has none.
constexpr int noReservation = -2;

// Reserves the first length bytes of fd without changing its size, so that the writes that
// follow cannot run out of room: 0, noReservation, or the refusal's errno. Called directly,
// not through posix_fallocate: where the file system lacks the call, that one writes into
// the file block by block, and it can grow the file even when it fails.
int reserveRoom(int fd, size_t length) {
#if defined(FALLOC_FL_KEEP_SIZE) && !defined(VIGENERE_NO_LINUX_CALLS)
  int result;
  do {
    result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  const int code = errno;
  const bool cannotReserve =
      code == EOPNOTSUPP || code == ENOSYS || code == ENODEV || code == ESPIPE || code == EINVAL;
  return cannotReserve ? noReservation : code;
#else
  (void)fd;
  (void)length;
  return noReservation;
#endif
}

// Sets the size of fd: 0, or the errno of the ftruncate that failed.
int truncateTo(int fd, off_t length) {
  while (::ftruncate(fd, length) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Room for the whole ciphertext is made before the old content goes, so that a file system
// that cannot take it leaves the old content whole: with -f output.txt, that is the message.
// The file is written in place, never through a second file, so it keeps its inode, owner,
// mode and links.
void writeFile(const std::string& relativePath, const messageText& message) {
  if (beyondFileSizeLimit(message.size())) fatalFileReport("write", relativePath, EFBIG);
  const int file = openFile(relativePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC);
  if (file < 0) fatalFileReport("open", relativePath, errno);
  struct stat status {};
  if (::fstat(file, &status) != 0) fatalFileReport("write", relativePath, errno);
  // A FIFO or a device takes the bytes as they come: there is nothing to reserve or truncate.
  const bool regular = S_ISREG(status.st_mode);
  if (regular) {
    const int refused = message.empty() ? noReservation : reserveRoom(file, message.size());
    if (refused == noReservation) {
      // No room can be had in advance here: the old content goes first, as it always did.
      if (const int failure = truncateTo(file, 0)) fatalFileReport("write", relativePath, failure);
    } else if (refused != 0) {
      // Whatever the refusal still allocated past the old end goes again; the content stays.
      truncateTo(file, status.st_size);
      fatalFileReport("write", relativePath, refused);
    }
  }
  if (const int failure = writeAll(file, message)) fatalFileReport("write", relativePath, failure);
  if (regular) {
    if (const int failure = truncateTo(file, static_cast<off_t>(message.size()))) {
      fatalFileReport("write", relativePath, failure);
    }
  }
  ::close(file);
}

// A closed descriptor 2 would be handed to the next open, and a report could then land in
// output.txt. The root directory takes its place: no write to it succeeds, and a message
// named through it (/dev/stderr) is a directory, not an empty file. Failing that, a pipe's
// reading end. Descriptors 0 and 1 stay as they came, so /dev/stdin names what it names.
void keepStandardErrorTaken() {
  if (::fcntl(STDERR_FILENO, F_GETFD) >= 0 || errno != EBADF) return;
  int placeholder = openFile("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int ends[2];
  if (placeholder < 0 && ::pipe(ends) == 0) {
    ::close(ends[1]);
    placeholder = ends[0];
  }
  if (placeholder >= 0 && placeholder != STDERR_FILENO) {
    ::dup2(placeholder, STDERR_FILENO);
    ::close(placeholder);
  }
}

// Overwrites with NUL bytes every value the command line gave -k, once the key word is copied
// out: until then any user can read it in the process list (/proc/PID/cmdline), for as long as
// the run takes, and a message from a pipe can keep it there for good. The arguments are the
// process's own memory; everything but the key words stays as it was.
void hideKeyWords(int argc, char** argv) {
  for (int next = 1;;) {
    const optionRead read = readOption(argc, argv, next);
    if (read.outcome != optionRead::set) return;
    if (read.declared->value == &arguments::inputKey) {
      std::fill_n(const_cast<char*>(read.value.data()), read.value.size(), '\0');
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then fails the write with EFBIG, which is reported, instead of ending
  // the run by a signal halfway through output.txt.
  ::signal(SIGXFSZ, SIG_IGN);
#if defined(VIGENERE_FLOOR)
  takePagesAsTheFloorIsTold();
#endif
  keepStandardErrorTaken();
  const commandLine command = parseArguments(argc, argv);
  if (command.request == commandLine::help) {
    usage(command.programName);
    return 0;
  }
  if (command.request == commandLine::optionError) {
    optionErrorReport(command.programName, command.errorLine);
  }
  // From here on, running out of memory anywhere means the message is too large to encipher
  // here, so it gets the read's report; output.txt is not touched yet.
  reportMemoryShortageAgainst(command.given.inputFile);
  std::string inputKey(command.given.inputKey);
  hideKeyWords(argc, argv);
  messageText message = readFile(std::string(command.given.inputFile));
  std::vector<keyLetter> keyWord = initKeyWord(validateKeyWord(std::move(inputKey)));
  // Refused only now, so a missing message file is still the failure that gets reported.
  if (keyWord.empty() && holdsAsciiLetter(message)) {
    fatalReport("key word holds no ASCII letter");
  }
#if defined(VIGENERE_FLOOR)
  const messageText cipherText = floorStage(std::move(keyWord), std::move(message));
#else
  const messageText cipherText = encryptMessage(std::move(keyWord), std::move(message));
#endif
  // output.txt is opened only once the ciphertext is complete, so an earlier failure leaves
  // it as it was, and -f output.txt reads the old content first.
  writeFile("output.txt", cipherText);
  return 0;
}
