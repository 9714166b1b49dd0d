// SPDX-License-Identifier: MIT
// Times whole runs of the tool against `cat IN > out`, a one-letter `tr` shift and the floor
// (the tool's own I/O with the cipher left out, under several page policies), paired and
// interleaved round by round in each memory state, and checks every output it timed against a
// reference checksum. Prints per corpus, size and state: median ratios to cat (min, max), the
// tool against the best floor, peak memory, and growth.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cipher.hpp"
#include "engine.hpp"
#include "timing.hpp"

namespace {

const char* const benchKey = "LEMON";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "whole_run_bench: %s\n", what.c_str());
  std::exit(1);
}

// A word-at-a-time mix, fast enough to check 256 MiB outputs between timed runs; bytes short
// of a word wait in pending, so the result does not depend on how the input was cut.
struct checksum {
  uint64_t state = 0x243F6A8885A308D3u;
  uint64_t length = 0;
  uint64_t pending = 0;

  void mix(uint64_t word) {
    state = (state ^ word) * 0x9E3779B97F4A7C15u;
    state ^= state >> 29;
  }
  void add(const unsigned char* data, size_t size) {
    for (size_t i = 0; i < size;) {
      if (length % 8 == 0 && size - i >= 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        mix(word);
        i += 8;
        length += 8;
        continue;
      }
      pending |= uint64_t{data[i++]} << (8 * (length % 8));
      if (++length % 8 == 0) {
        mix(pending);
        pending = 0;
      }
    }
  }
  bool operator==(const checksum& other) const {
    return state == other.state && length == other.length && pending == other.pending;
  }
};

// Streams a file through visit in 1 MiB pieces, so the runner itself stays small: a child's
// peak memory would otherwise include what its parent held when it was spawned.
template <typename Visit>
void streamFile(const std::string& path, Visit visit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open " + path + ": " + std::strerror(errno));
  std::vector<unsigned char> buffer(size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read " + path + ": " + std::strerror(errno));
    if (got == 0) break;
    visit(buffer.data(), static_cast<size_t>(got));
  }
  ::close(fd);
}

checksum fileChecksum(const std::string& path) {
  checksum sum;
  streamFile(path, [&](const unsigned char* data, size_t size) { sum.add(data, size); });
  return sum;
}

std::string wholeFile(const std::string& path) {
  std::string text;
  streamFile(path, [&](const unsigned char* data, size_t size) {
    text.append(reinterpret_cast<const char*>(data), size);
  });
  return text;
}

bool isValidUtf8(const std::string& text) {
  return encryptMessageOn(encryptPath::plain, {}, messageText(text)).size() == text.size();
}

struct references {
  checksum cat, tr, tool;
  double inputBytes;
  bool validUtf8;
};

// The expected outputs, from the plain path and a byte map, worked out in a child process:
// whatever the runner holds when it spawns would count towards the next child's peak memory.
references referencesFor(const std::string& input) {
  int channel[2];
  if (::pipe(channel) != 0) fail("pipe");
  const pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    references made{};
    std::string message = wholeFile(input);
    made.cat.add(reinterpret_cast<const unsigned char*>(message.data()), message.size());
    made.inputBytes = static_cast<double>(message.size());
    made.validUtf8 = isValidUtf8(message);
    const messageText cipherText = encryptMessageOn(
        encryptPath::plain, initKeyWord(validateKeyWord(benchKey)), messageText(message));
    made.tool.add(reinterpret_cast<const unsigned char*>(cipherText.data()), cipherText.size());
    for (char& byte : message) {
      const auto value = static_cast<unsigned char>(byte);
      if ((value | 0x20) >= 'a' && (value | 0x20) <= 'z') {
        byte = static_cast<char>((value | 0x20) == 'z' ? value - 25 : value + 1);
      }
    }
    made.tr.add(reinterpret_cast<const unsigned char*>(message.data()), message.size());
    const bool sent = ::write(channel[1], &made, sizeof made) == static_cast<ssize_t>(sizeof made);
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  references got{};
  if (::read(channel[0], &got, sizeof got) != static_cast<ssize_t>(sizeof got)) {
    fail("no references for " + input);
  }
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return got;
}

// The memory states a run can meet. Freed memory that stays free for about a second may be
// handed back to a virtual machine's host, and taking it again is slow; so a run right after
// another (fresh) can find its pages much cheaper than one after a pause (idle), and outputs
// left on tmpfs (accumulating) use up the small free fragments that are never handed back.
enum class memoryState {
  fresh,         // back to back, every output removed before each run
  idle,          // the same, then a pause before each run
  accumulating,  // each run in a new directory, outputs left in place up to a cap
  present        // each run finds its own output of the round before
};

const char* stateName(memoryState state) {
  switch (state) {
    case memoryState::fresh:
      return "fresh";
    case memoryState::idle:
      return "idle";
    case memoryState::accumulating:
      return "accumulating";
    default:
      return "old output";
  }
}

// The commands of a round, in their order: the tool, cat, tr, the floors, and another build
// of the tool when one is given.
struct command {
  const char* name;
  bool isFloor;
  const char* pages;  // the floor's VIGENERE_FLOOR_PAGES
};

const command commands[] = {{"tool", false, nullptr},    {"cat", false, nullptr},
                            {"tr", false, nullptr},      {"floor:huge", true, "huge"},
                            {"floor:4k", true, "small"}, {"floor:own", true, "own"},
                            {"other", false, nullptr}};
constexpr size_t toolAt = 0, catAt = 1, trAt = 2, firstFloorAt = 3, ownFloorAt = 5, otherAt = 6;
constexpr size_t maxCommands = sizeof commands / sizeof commands[0];

struct settings {
  std::string tool, floor, other, scratch;
  int rounds;
  double pauseSeconds;
  double capBytes;
  bool verbose;  // every timed run to standard error
};

void pauseFor(double seconds) {
  if (seconds <= 0) return;
  timespec wait{
      static_cast<time_t>(seconds),
      static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// Removes every output a round can leave in directory.
void removeOutputs(const std::string& directory) {
  for (const char* name : {"cat.out", "tr.out", "output.txt"}) removeFile(directory + "/" + name);
}

void removeTree(const std::string& directory) {
  removeOutputs(directory);
  if (::rmdir(directory.c_str()) != 0 && errno != ENOENT) fail("rmdir " + directory);
}

void makeDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + directory);
}

// Sets the floor's page policy for the child spawned next: it inherits the environment.
void floorPagesFor(const command& which) {
  if (which.pages != nullptr) {
    ::setenv("VIGENERE_FLOOR_PAGES", which.pages, 1);
  } else {
    ::unsetenv("VIGENERE_FLOOR_PAGES");
  }
}

struct measured {
  spread toCat[maxCommands];  // each command's time over cat's of the same round
  spread toolToBestFloor;     // against the floor of lowest median ratio to cat
  spread toolToOwnFloor;      // against the floor with the tool's own page policy
  spread toolToOther;         // against the other build, when one is given
  size_t bestFloor;
  double toolSeconds, catSeconds, peakBytes, inputBytes, outputBytes;
  bool validUtf8;
};

measured measure(const settings& given, const std::string& input, memoryState state) {
  const references expected = referencesFor(input);
  const checksum* const sums[] = {&expected.tool, &expected.cat, &expected.tr,  &expected.cat,
                                  &expected.cat,  &expected.cat, &expected.tool};
  const size_t commandCount = given.other.empty() ? otherAt : maxCommands;

  // Each command writes where it is run; the tool and its floors write output.txt.
  const auto outputOf = [](size_t which) {
    return which == catAt ? "cat.out" : which == trAt ? "tr.out" : "output.txt";
  };
  const auto run = [&](size_t which, const std::string& directory) {
    floorPagesFor(commands[which]);
    const std::string output = directory + "/" + outputOf(which);
    runResult result{};
    switch (which) {
      case catAt:
        result = timeRun({"cat", input}, directory, "", output);
        break;
      case trAt:
        result = timeRun({"tr", "a-zA-Z", "b-zaB-ZA"}, directory, input, output);
        break;
      default:
        result = timeRun({commands[which].isFloor ? given.floor
                          : which == otherAt      ? given.other
                                                  : given.tool,
                          "-k", benchKey, "-f", input},
                         directory, "", "");
        break;
    }
    if (!(fileChecksum(output) == *sums[which])) {
      fail(std::string(commands[which].name) + " output differs: " + input);
    }
    return result;
  };
  const auto outputBytes = [&](size_t which) {
    return which == toolAt || which == otherAt ? static_cast<double>(expected.tool.length)
                                               : expected.inputBytes;
  };

  // One untimed round warms the page cache and leaves each command its old output.
  const std::string shared = given.scratch + "/shared";
  makeDirectory(shared);
  for (size_t which = 0; which < commandCount; ++which) run(which, shared);

  // The accumulating state's directories, and the bytes they hold: when the next output
  // would take them past the cap, they go, the memory they held is given time to be handed
  // back, and an untimed run leaves an output again.
  std::vector<std::string> left;
  double leftBytes = 0;
  size_t made = 0;
  const auto clearLeft = [&] {
    for (const std::string& directory : left) removeTree(directory);
    left.clear();
    leftBytes = 0;
  };
  const auto newDirectory = [&](size_t which) {
    if (leftBytes + outputBytes(which) > given.capBytes && !left.empty()) {
      clearLeft();
      pauseFor(given.pauseSeconds);
      const std::string refill = given.scratch + "/left-" + std::to_string(made++);
      makeDirectory(refill);
      run(catAt, refill);
      left.push_back(refill);
      leftBytes += outputBytes(catAt);
    }
    const std::string directory = given.scratch + "/left-" + std::to_string(made++);
    makeDirectory(directory);
    left.push_back(directory);
    leftBytes += outputBytes(which);
    return directory;
  };

  std::vector<double> ratios[maxCommands], byRound[maxCommands];
  double peak = 0;
  for (int round = 0; round < given.rounds; ++round) {
    runResult results[maxCommands]{};
    // Rotate the order so no command always runs right after another's.
    for (size_t slot = 0; slot < commandCount; ++slot) {
      const size_t which = (static_cast<size_t>(round) + slot) % commandCount;
      std::string directory = shared;
      switch (state) {
        case memoryState::fresh:
        case memoryState::idle:
          removeOutputs(shared);
          if (state == memoryState::idle) pauseFor(given.pauseSeconds);
          break;
        case memoryState::accumulating:
          directory = newDirectory(which);
          break;
        case memoryState::present:
          break;
      }
      results[which] = run(which, directory);
      if (given.verbose) {
        std::fprintf(stderr, "%s %s round %d: %-10s %7.1f ms\n", input.c_str(), stateName(state),
                     round, commands[which].name, results[which].seconds * 1e3);
      }
    }
    for (size_t which = 0; which < commandCount; ++which) {
      byRound[which].push_back(results[which].seconds);
      ratios[which].push_back(results[which].seconds / results[catAt].seconds);
    }
    peak = std::max(peak, results[toolAt].peakBytes);
  }
  clearLeft();
  removeTree(shared);

  measured m{};
  for (size_t which = 0; which < commandCount; ++which) m.toCat[which] = spreadOf(ratios[which]);
  m.bestFloor = firstFloorAt;
  for (size_t which = firstFloorAt; which <= ownFloorAt; ++which) {
    if (m.toCat[which].median < m.toCat[m.bestFloor].median) m.bestFloor = which;
  }
  std::vector<double> toBest, toOwn, toOther;
  for (size_t round = 0; round < byRound[toolAt].size(); ++round) {
    if (commandCount > otherAt) toOther.push_back(byRound[toolAt][round] / byRound[otherAt][round]);
    toBest.push_back(byRound[toolAt][round] / byRound[m.bestFloor][round]);
    toOwn.push_back(byRound[toolAt][round] / byRound[ownFloorAt][round]);
  }
  m.toolToBestFloor = spreadOf(toBest);
  m.toolToOwnFloor = spreadOf(toOwn);
  if (!toOther.empty()) m.toolToOther = spreadOf(toOther);
  m.toolSeconds = spreadOf(byRound[toolAt]).median;
  m.catSeconds = spreadOf(byRound[catAt]).median;
  m.peakBytes = peak;
  m.inputBytes = expected.inputBytes;
  m.outputBytes = static_cast<double>(expected.tool.length);
  m.validUtf8 = expected.validUtf8;
  return m;
}

// The first line of /proc/cpuinfo that starts with key, past its colon.
std::string cpuField(const std::string& key) {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind(key, 0) == 0 && line.find(':') != std::string::npos) {
      const std::string value = line.substr(line.find(':') + 1);
      return value.substr(value.find_first_not_of(" \t") == std::string::npos
                              ? value.size()
                              : value.find_first_not_of(" \t"));
    }
    if (line.empty()) break;  // the first processor's fields only
  }
  return "?";
}

std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  return std::getline(file, line) ? line : "?";
}

// Whether a virtio balloon (device 5) with free page reporting (feature bit 5) is there: such a
// guest hands freed memory back to its host, and the idle state is then slow.
std::string balloonReport() {
  for (int index = 0; index < 64; ++index) {
    const std::string device = "/sys/bus/virtio/devices/virtio" + std::to_string(index);
    if (::access(device.c_str(), F_OK) != 0) continue;
    if (firstLine(device + "/device") != "0x0005") continue;
    const std::string features = firstLine(device + "/features");
    return features.size() > 5 && features[5] == '1' ? "a balloon reports free pages to the host"
                                                     : "a balloon without free page reporting";
  }
  return "no balloon";
}

// The setting a sysfs choice line marks as chosen: "always [madvise] never" gives "madvise".
std::string chosen(const std::string& line) {
  const size_t open = line.find('['), close = line.find(']');
  return open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : line;
}

void printHeader(const settings& given) {
  std::printf("machine: %s (family %s, model %s); THP enabled %s, defrag %s; %s\n",
              cpuField("model name").c_str(), cpuField("cpu family").c_str(),
              cpuField("model").c_str(),
              chosen(firstLine("/sys/kernel/mm/transparent_hugepage/enabled")).c_str(),
              chosen(firstLine("/sys/kernel/mm/transparent_hugepage/defrag")).c_str(),
              balloonReport().c_str());
  std::printf("%d rounds in each state; idle pause %.1f s; accumulating cap %.0f MiB\n",
              given.rounds, given.pauseSeconds, given.capBytes / (1 << 20));
  std::printf(
      "medians of per-round ratios [min, max]; huge, 4k, own: floor/cat, the floor's pages huge, "
      "4 KiB or\nthe tool's own policy; best: the floor of lowest median, which tool/best floor "
      "is against\n");
  std::printf("%-6s %5s %-12s %-19s %-6s %-6s %-6s %-6s %-6s %-19s %-9s %-15s %s\n", "corpus",
              "size", "state", "tool/cat", "tr/cat", "huge", "4k", "own", "best", "tool/best floor",
              "tool/own", "peak memory", "tool ms (cat ms)");
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream stream(list);
  for (std::string item; std::getline(stream, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string statesList = "fresh,idle,accumulating,present", kinds = "ascii,mixed,cjk,random";
  std::string sizes = "16,256";
  settings given{};
  given.pauseSeconds = 3;
  given.capBytes = 4096.0 * (1 << 20);
  for (int index = 1; index < argc; ++index) {
    const std::string arg = argv[index];
    const auto valueOf = [&](const char* name) {
      const std::string prefix = std::string("--") + name + "=";
      return arg.rfind(prefix, 0) == 0 ? arg.substr(prefix.size()) : std::string();
    };
    if (!valueOf("pause").empty()) {
      given.pauseSeconds = std::atof(valueOf("pause").c_str());
    } else if (!valueOf("states").empty()) {
      statesList = valueOf("states");
    } else if (!valueOf("kinds").empty()) {
      kinds = valueOf("kinds");
    } else if (!valueOf("sizes").empty()) {
      sizes = valueOf("sizes");
    } else if (!valueOf("cap").empty()) {
      given.capBytes = std::atof(valueOf("cap").c_str()) * (1 << 20);
    } else if (!valueOf("other").empty()) {
      given.other = valueOf("other");
    } else if (!valueOf("floor").empty()) {
      given.floor = valueOf("floor");
    } else if (arg == "--verbose") {
      given.verbose = true;
    } else if (arg == "present") {
      statesList = "present";
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) {
    std::fprintf(
        stderr,
        "usage: whole_run_bench TOOL [CORPUS_DIR [SCRATCH_DIR [ROUNDS]]] [present]\n"
        "         [--states=fresh,idle,accumulating,present] [--pause=SECONDS]\n"
        "         [--kinds=ascii,mixed,cjk,random] [--sizes=16,256,1024] [--cap=MIB]\n"
        "         [--floor=PATH (default: whole_run_floor beside this program)] [--verbose]\n"
        "         [--other=PATH (another build of the tool, timed in the same rounds)]\n");
    return 2;
  }
  char* resolved = ::realpath(positional[0].c_str(), nullptr);
  if (resolved == nullptr) fail("no tool at " + positional[0]);
  given.tool = resolved;
  std::free(resolved);
  if (given.floor.empty()) {
    const std::string self = argv[0];
    const size_t slash = self.rfind('/');
    given.floor = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
                  "/whole_run_floor";
  }
  if (!given.other.empty()) {
    resolved = ::realpath(given.other.c_str(), nullptr);
    if (resolved == nullptr) fail("no tool at " + given.other);
    given.other = resolved;
    std::free(resolved);
  }
  resolved = ::realpath(given.floor.c_str(), nullptr);
  if (resolved == nullptr) fail("no floor at " + given.floor);
  given.floor = resolved;
  std::free(resolved);
  const std::string corpusDir = positional.size() > 1 ? positional[1] : "/tmp/vigenere-corpus";
  given.scratch = positional.size() > 2 ? positional[2] : "/tmp/vigenere-bench";
  given.rounds = positional.size() > 3 ? std::atoi(positional[3].c_str()) : 11;
  if (given.rounds < 1) fail("no rounds to run");
  makeDirectory(given.scratch);

  std::vector<memoryState> states;
  for (const std::string& name : splitList(statesList)) {
    if (name == "fresh") {
      states.push_back(memoryState::fresh);
    } else if (name == "idle") {
      states.push_back(memoryState::idle);
    } else if (name == "accumulating") {
      states.push_back(memoryState::accumulating);
    } else if (name == "present") {
      states.push_back(memoryState::present);
    } else {
      fail("no state called " + name);
    }
  }

  printHeader(given);
  for (const std::string& name : splitList(kinds)) {
    std::map<int, std::map<int, measured>> bySize;
    for (const std::string& size : splitList(sizes)) {
      const int mebibytes = std::atoi(size.c_str());
      const std::string input = corpusDir + "/" + name + "-" + std::to_string(mebibytes) + "M.txt";
      if (::access(input.c_str(), R_OK) != 0) fail("no corpus at " + input + ": run make_corpus");
      for (const memoryState state : states) {
        const measured m = measure(given, input, state);
        bySize[static_cast<int>(state)][mebibytes] = m;
        // Valid UTF-8 may take its size plus 5% and 8 MiB; other input, its ciphertext besides.
        const double slack = 8.0 * 1024 * 1024;
        const double allowed =
            m.validUtf8 ? 1.05 * m.inputBytes + slack : m.inputBytes + m.outputBytes + slack;
        char memory[64];
        std::snprintf(memory, sizeof memory, "%.3f x in%s", m.peakBytes / m.inputBytes,
                      m.peakBytes <= allowed ? " (ok)" : " (OVER)");
        std::printf(
            "%-6s %4dM %-12s %4.2f [%4.2f, %5.2f] %-6.2f %-6.2f %-6.2f %-6.2f %-6s %4.2f [%4.2f, "
            "%4.2f] %-9.2f %-15s %.1f (%.1f)\n",
            name.c_str(), mebibytes, stateName(state), m.toCat[toolAt].median, m.toCat[toolAt].low,
            m.toCat[toolAt].high, m.toCat[trAt].median, m.toCat[firstFloorAt].median,
            m.toCat[firstFloorAt + 1].median, m.toCat[firstFloorAt + 2].median,
            commands[m.bestFloor].name + 6, m.toolToBestFloor.median, m.toolToBestFloor.low,
            m.toolToBestFloor.high, m.toolToOwnFloor.median, memory, m.toolSeconds * 1e3,
            m.catSeconds * 1e3);
        if (!given.other.empty()) {
          std::printf("%-6s %4dM %-12s other/cat %4.2f [%4.2f, %5.2f]; tool/other %.2f\n",
                      name.c_str(), mebibytes, stateName(state), m.toCat[otherAt].median,
                      m.toCat[otherAt].low, m.toCat[otherAt].high, m.toolToOther.median);
        }
        std::fflush(stdout);
      }
    }
    for (const memoryState state : states) {
      const std::map<int, measured>& runs = bySize[static_cast<int>(state)];
      if (runs.size() < 2) continue;
      const measured& small = runs.begin()->second;
      const measured& large = runs.rbegin()->second;
      std::printf("%-6s growth %dM -> %dM %s: tool %.1f x, cat %.1f x\n", name.c_str(),
                  runs.begin()->first, runs.rbegin()->first, stateName(state),
                  large.toolSeconds / small.toolSeconds, large.catSeconds / small.catSeconds);
    }
  }
  std::printf("all outputs checked\n");
  return 0;
}
