// Sequences through the program: frames that equal still renders of their
// values, the same bytes whatever --jobs, mistakes that write nothing, the
// progress line on a terminal only, and Ctrl-C.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/program_folder.h"

// Runs ostrel-render on generated PNG files in a folder per test and judges it by exit status,
// stderr and the files it leaves. Tests that need no more than that go through run and then read
// err; those that need a terminal, a signal or a memory figure use spawn and must wait for the
// process themselves. spawn does not change directory, so its callers pass full paths. It hands
// `environ` to the child, which is how the variable set in peak_kib reaches the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

class Animation : public ostrel::test::ProgramFolder {
 protected:
  Animation() : ProgramFolder("ostrel_animation_") {}

  // Being a set, the names come out sorted, which for zero-padded numbers is frame order; the
  // Ctrl-C test relies on that. Names starting with a dot are listed too.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  // The RGBA bytes of an image file, empty when it cannot be read.
  std::vector<unsigned char> pixels(const std::string& name) {
    OIIO::ImageSpec config;
    // Without this OpenImageIO multiplies the colours of a PNG by its alpha on reading, and
    // rounding could then hide differences in pixels of low alpha.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto file = OIIO::ImageInput::open(path(name), &config);
    if (!file) return {};
    std::vector<unsigned char> rgba(static_cast<std::size_t>(file->spec().width * file->spec().height * 4));
    // Four channels are required because the buffer is laid out for RGBA. Each failure gives an
    // empty vector, and two empty vectors compare equal, so callers check that one side is not
    // empty or check its size.
    if (file->spec().nchannels != 4 || !file->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, rgba.data())) return {};
    return rgba;
  }
};

TEST_F(Animation, FrameOfASequenceIsTheStillRenderOfItsInterpolatedValues) {
  write_varied_png("in.png", 40, 30);
  ASSERT_EQ(run("--frames 0-4 --geometry hex --cell-size 0:10,4:2 --rotation 0:0,4:90 --center '0:10,20;4:30,0' "
                "--gap 2:0,4:1 in.png out.#.png"),
            0)
      << err;
  EXPECT_EQ(err, "") << "no progress line off a terminal";
  // By hand: a quarter and three quarters of the way; the gap held at 0 until frame 2.
  const std::pair<const char*, const char*> stills[] = {
      {"out.1.png", "--cell-size 8 --rotation 22.5 --center 15,15 --gap 0"},
      {"out.3.png", "--cell-size 4 --rotation 67.5 --center 25,5 --gap 0.5"},
      {"out.4.png", "--cell-size 2 --rotation 90 --center 30,0 --gap 1"},
  };
  for (const auto& [frame, values] : stills) {
    ASSERT_EQ(run(std::string("--geometry hex ") + values + " in.png still.png"), 0) << err;
    const auto expected = pixels("still.png");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(pixels(frame), expected) << frame;
  }
  // Guards the comparisons above: a render that ignored its values would match every still.
  EXPECT_NE(pixels("out.1.png"), pixels("out.3.png")) << "the frames do differ";
}

TEST_F(Animation, JobsGiveTheSameBytes) {
  for (int k = 0; k < 6; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "in.%04d.png", k);
    write_varied_png(name, 48, 36, 40 * k);
  }
  // The --scale-u keys run from frame 1 to 4, so the sequence also covers a frame before the first
  // key and one after the last.
  const std::string options =
      "--frames 0-5 --fps 29.97 --geometry triangle --cell-size 0:12,5:3 --rotation 0:-10,5:80 --scale-u 1:50,4:200 "
      "--center '0:0,0;5:48,36' --threads 2 ";
  // The two runs spell the same input names differently, %04d and ####, and both use two render
  // threads; only --jobs is meant to matter.
  ASSERT_EQ(run(options + "--jobs 1 in.%04d.png one.%02d.png"), 0) << err;
  ASSERT_EQ(run(options + "--jobs 2 in.####.png two.%02d.png"), 0) << err;
  for (int k = 0; k < 6; ++k) {
    const std::string one = slurp(dir / ("one.0" + std::to_string(k) + ".png"));
    // Two missing files might read alike, so one side must have content before the bytes are
    // compared.
    EXPECT_FALSE(one.empty()) << k;
    EXPECT_EQ(one, slurp(dir / ("two.0" + std::to_string(k) + ".png"))) << k;
  }
  EXPECT_NE(slurp(dir / "one.00.png"), slurp(dir / "one.05.png"));
}

TEST_F(Animation, VerboseGivesEachFrameItsOwnLinesWhateverTheJobs) {
  for (int k = 0; k < 4; ++k) write_varied_png("in." + std::to_string(k) + ".png", 24, 16, 30 * k);
  ASSERT_EQ(run("--verbose --frames 0-3 --fps 25 --jobs 2 --threads 2 --cell-size 0:10,3:40 in.#.png out.#.png"), 0)
      << err;
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line for the module and three for each of four frames, 13 in all. ASSERT, because the loop
  // below reads lines[first + 2] without a check of its own.
  ASSERT_EQ(lines.size(), 1u + 4 * 3) << err;
  EXPECT_EQ(lines[0].rfind("module: Ostrel Mosaic, ", 0), 0u) << lines[0];
  std::set<std::string> seen;
  for (std::size_t first = 1; first < lines.size(); first += 3) {
    // A frame's three lines come together, in whichever order the frames finish.
    const std::string label = lines[first].substr(0, lines[first].find(':'));
    // A label seen before means that a frame was told twice or that its three lines were split by
    // another frame's.
    ASSERT_TRUE(seen.insert(label).second) << err;
    const int k = std::stoi(label.substr(6));
    // From 10 at frame 0 to 40 at frame 3 the size grows by 10 a frame, so frame 2 must show 30.
    const std::string cell = "Cell Size " + std::to_string(10 * (k + 1)) + ", ";
    EXPECT_EQ(lines[first], label + ": pre-render checked out at time " + std::to_string(k) + "/25: " + cell +
                                "Cell Scale U 100%, Cell Scale V 100%");
    EXPECT_EQ(lines[first + 1].rfind(label + ": smart render checked out at time " + std::to_string(k) + "/25: ", 0),
              0u)
        << lines[first + 1];
    EXPECT_NE(lines[first + 1].find(cell), std::string::npos) << lines[first + 1];
    EXPECT_EQ(lines[first + 2].rfind(label + ": ms: read ", 0), 0u) << lines[first + 2];
  }
  EXPECT_EQ(seen, (std::set<std::string>{"frame 0", "frame 1", "frame 2", "frame 3"}));
}

TEST_F(Animation, MistakesAreOneLineAndWriteNothing) {
  // Only frames 0 and 2 exist, which leaves 1, 3 and 4 missing from 0-4. Frame 1 is also missing
  // in the cases that would overwrite an input, so that mistake has to be reported before the
  // missing file.
  for (int k : {0, 2}) write_varied_png("in.000" + std::to_string(k) + ".png", 8, 6);
  write_varied_png("in.png", 8, 6);
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // Status 2 stands for a mistake in the command line, 1 for input that is not there. The output
  // that goes up and back through the folder's own name shows that files are recognised even when
  // their paths are spelled differently.
  const Case cases[] = {
      {"--cell-size 0:100,48 in.png out.png", 2, "--cell-size: '48' in '0:100,48' is not a key"},
      {"--rotation 96:0,48:5 in.png out.png", 2, "the key at frame 48 comes after frame 96"},
      {"--gap 4:1,4:2 in.png out.png", 2, "two keys at frame 4"},
      {"--cell-size 0:100,5:1 --frames 0-2 in.png out.#.png", 2, "--cell-size 1 at frame 5 is outside the range"},
      {"--frames 0-2 in.png out.png", 2, "OUTPUT 'out.png' has no frame number"},
      {"in.####.png out.png", 2, "'in.####.png' names a frame sequence"},
      {"--frames 0-2 in.%04x.png out.#.png", 2, "INPUT 'in.%04x.png'"},
      {"--frames 0-2 in.####.png ./in.%04d.png", 2, "would overwrite the input file './in.0000.png'"},
      {"--frames 0-2 in.%04d.png ../" + dir.filename().string() + "/in.####.png", 2, "would overwrite"},
      {"--frames 0-4 in.####.png out.#.png", 1, "missing input frames (3 of 5): in.0001.png, in.0003.png, in.0004.png"},
  };
  const std::set<std::string> before = files();
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
    // The first newline must also be the last character, so there is exactly one line; the check
    // above has already required some text.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.args << ": " << err;
    EXPECT_EQ(files(), before) << c.args;
  }
}

TEST_F(Animation, FailedFrameIsReportedAfterTheFramesInFlight) {
  // Frames written from two threads at once must leave stderr as they found it.
  for (int k = 0; k < 24; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "in.%02d.png", k);
    write_varied_png(name, 32, 24, k);
  }
  // The file stays in place with unreadable content, so it is not counted as missing and fails
  // only when its frame is read. Being the last frame, it fails when the others have been handed
  // out, and frame 22 must still be written.
  std::ofstream(path("in.23.png"), std::ios::trunc) << "not an image";
  EXPECT_EQ(run("--frames 0-23 --jobs 2 --cell-size 0:3,23:9 in.%02d.png out.%02d.png"), 1);
  EXPECT_EQ(err.rfind("ostrel-render: frame 23: cannot read 'in.23.png'", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_TRUE(fs::exists(dir / "out.22.png"));
  EXPECT_FALSE(fs::exists(dir / "out.23.png"));
}

// Starts the program with `args` (one word each), stderr to `stderr_fd`;
// answers the process id.
pid_t spawn(const std::vector<std::string>& args, int stderr_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The child gets its own copy of the descriptor; closing stderr_fd remains the caller's task.
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  std::vector<std::string> words = {OSTREL_RENDER_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, which must stay alive and unchanged until posix_spawn has
  // returned.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number and does not search PATH. Callers see -1 on failure and
  // must not pass that to kill or waitpid, where it means more than one process.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

TEST_F(Animation, ProgressLineOnATerminal) {
  write_varied_png("in.png", 16, 12);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Two jobs: one frame's file is written while the other's progress is told.
  const pid_t pid = spawn({"--frames", "1-8", "--jobs", "2", path("in.png"), path("out.#.png")}, slave);
  // As long as this side keeps the slave open, the read below would wait for ever after the
  // program has ended.
  close(slave);
  ASSERT_GT(pid, 0);
  std::string screen;
  char buffer[256];
  // Read before waiting: a program blocked on a full terminal buffer would never exit. Once the
  // last slave descriptor closes, read fails or returns 0, which ends the loop.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<std::size_t>(n));
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  // The carriage return goes back to the start of the line and the escape sequence clears the
  // rest, so each count replaces the one before.
  EXPECT_NE(screen.find("\r0/8 frames\x1b[K"), std::string::npos) << screen;
  for (int done = 1; done <= 8; ++done) {
    EXPECT_NE(screen.find("\r" + std::to_string(done) + "/8 frames, "), std::string::npos) << done << ": " << screen;
  }
  EXPECT_NE(screen.find(" frames/s"), std::string::npos) << screen;
  EXPECT_EQ(screen.back(), '\n') << "the line is ended";
}

TEST_F(Animation, CtrlCFinishesTheFramesInFlightAndExitsWith130) {
  write_varied_png("in.png", 120, 90);
  const int log = ::open(path(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(log, 0);
  constexpr int kFrames = 2000;
  const pid_t pid = spawn({"--frames", "0-" + std::to_string(kFrames - 1), "--jobs", "2", "--threads", "1",
                          "--cell-size", "0:3,2000:9", "--rotation", "0:0,2000:360", path("in.png"),
                          path("out.%04d.png")},
                         log);
  close(log);
  ASSERT_GT(pid, 0);
  // Once the first frame is written the program is well into the sequence.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(dir / "out.0000.png") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // If no frame came in time the process is killed outright, so the wait below cannot hang and the
  // WIFEXITED check fails with its message.
  kill(pid, fs::exists(dir / "out.0000.png") ? SIGINT : SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "no frame within the time allowed, or killed";
  // 130 is 128 + 2, the number of SIGINT. The program has to exit with it by itself; dying from
  // the signal would leave WIFEXITED false.
  EXPECT_EQ(WEXITSTATUS(status), 130) << slurp(dir / ".stderr");
  EXPECT_NE(slurp(dir / ".stderr").find("interrupted: "), std::string::npos);

  // Frames are handed out in order and every one begun is finished, so the
  // files are a complete run from frame 0 on, each a whole image.
  int written = 0;
  for (const std::string& name : files()) {
    if (name == "in.png" || name == ".stderr") continue;
    char expected[32];
    // The name is built from the count so far: with out.0005.png missing, out.0006.png would meet
    // the expected out.0005.png and fail.
    std::snprintf(expected, sizeof expected, "out.%04d.png", written);
    EXPECT_EQ(name, expected) << "a partial or missing frame";
    // A file cut short is not read and gives 0 bytes instead of 120 × 90 × 4 = 43200.
    EXPECT_EQ(pixels(name).size(), 120u * 90u * 4u) << name;
    ++written;
  }
  EXPECT_GE(written, 1);
  EXPECT_LT(written, kFrames);
}

}  // namespace

namespace {

// The peak resident size in KiB of the program run with `args`, or -1 when it
// fails. Freed memory is returned at once, so that the peak shows what is
// held, not what a sanitizer keeps aside.
long peak_kib(const std::vector<std::string>& args) {
  const int null = ::open("/dev/null", O_WRONLY);
  const char* before = std::getenv("ASAN_OPTIONS");
  // Copied, since setenv may make the pointer from getenv invalid.
  const std::string saved = before != nullptr ? before : "";
  const std::string quiet = (saved.empty() ? "" : saved + ":") + "quarantine_size_mb=0";
  setenv("ASAN_OPTIONS", quiet.c_str(), 1);
  const pid_t pid = spawn(args, null);
  // The child already has its own environment, so the test process gets its old setting back at
  // once, on a failed start as well.
  if (before != nullptr) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  close(null);
  if (pid <= 0) return -1;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one process, whereas getrusage for children would give the
  // largest of all those waited for so far. Linux counts ru_maxrss in KiB.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

TEST_F(Animation, LongSequenceHoldsNoMoreFramesThanJobs) {
  // 1080p frames of 8 MB each, read whole and downsampled for a small render:
  // a hundred of them held at once would take 800 MB more than two.
  write_varied_png("frame.png", 1920, 1080);
  for (int k = 0; k < 100; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "in.%03d.png", k);
    // A hundred names lead to one image, so the sequence is long without taking the disk space of
    // a hundred files.
    fs::create_symlink(dir / "frame.png", dir / name);
  }
  const auto args = [&](const char* frames) {
    return std::vector<std::string>{"--frames", frames, "--jobs", "2", "--downsample", "1/8", "--cell-size", "0:8,99:40",
                                    path("in.%03d.png"), path("out.%03d.png")};
  };
  // With two jobs, two frames may already be held together, so this run sets the level that the
  // long one should keep to; the program's own size cancels out in the difference.
  const long two = peak_kib(args("0-1"));
  const long hundred = peak_kib(args("0-99"));
  ASSERT_GT(two, 0);
  ASSERT_GT(hundred, 0);
  EXPECT_TRUE(fs::exists(dir / "out.099.png"));
  // The allowance is 64 MiB, about eight frames of 1920 × 1080 × 4 bytes. It leaves room for
  // allocator noise but not for memory that grows with the length of the sequence.
  EXPECT_LT(hundred - two, 64 * 1024) << two << " KiB for two frames, " << hundred << " KiB for a hundred";
}

}  // namespace
