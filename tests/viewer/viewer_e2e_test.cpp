// Runs the real miralto binary in a temporary directory: every failure message byte for byte
// with its exit code, the PNG it writes, checked against the stated geometry, and how that PNG
// replaces what stands at its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/graph_format.h"
#include "common/graph_testing.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  std::string out;
  int code = -1;
};

// The command that runs the viewer under test: the Linux binary, or, when TALVORIX_LAUNCHER
// names a launcher (words split at blanks) and TALVORIX_WINDOWS_BIN the Windows programs'
// directory, miralto.exe under that launcher, so that these cases also test the Windows viewer.
std::vector<std::string> viewer_command() {
  const char* launcher = std::getenv("TALVORIX_LAUNCHER");
  const char* windows_bin = std::getenv("TALVORIX_WINDOWS_BIN");
  if (launcher == nullptr || *launcher == 0 || windows_bin == nullptr || *windows_bin == 0) {
    return {MIRALTO_PATH};
  }
  std::vector<std::string> words;
  std::string word;
  for (const char* c = launcher;; ++c) {
    if (*c == ' ' || *c == 0) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == 0) break;
    } else {
      word += *c;
    }
  }
  words.push_back(std::string(windows_bin) + "/miralto.exe");
  return words;
}

// True when the cases run against the Windows viewer under wine. Three things differ there by
// design: Windows keeps no POSIX permission bits, so a replaced PNG gets wine's default mode;
// wine shows a host's symbolic link to a Windows program as the file it names, so a link to the
// graph file is the graph file there (and refused as such), where Linux replaces the link; and
// a Windows file system holds no FIFOs, sockets or /dev devices, so those cases are Linux's.
bool windows_viewer() { return viewer_command().size() > 1; }

// Runs miralto (the viewer under test, or `command`) with args in dir, with no display in its
// environment.
Result run(const fs::path& dir, const std::vector<std::string>& args,
           const std::vector<std::string>& command = viewer_command()) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // No display: X11 without DISPLAY fails at once, whatever else the machine offers.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // A viewer that hangs ends by SIGALRM (the alarm survives exec), so the case fails alone.
    alarm(20);
    std::vector<char*> argv;
    for (const std::string& w : command) argv.push_back(const_cast<char*>(w.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  Result r;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Runs a helper command to its end, its output discarded; true when it exits with 0.
bool run_quietly(const std::vector<std::string>& command) {
  pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& w : command) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Under wine a file is opened by the prefix's wineserver, which sees the mounts of the namespace
// it started in: the server of the tree's prefix, started by an earlier case, would not see a
// drive mounted in this test's own namespace. While this lives, the viewer runs in a prefix of
// its own (hard links to the tree's, TALVORIX_WINE_TEMPLATE), whose server starts here.
class OwnWinePrefix {
 public:
  OwnWinePrefix() {
    const char* tree = std::getenv("TALVORIX_WINE_TEMPLATE");
    const char* old = std::getenv("WINEPREFIX");
    if (!windows_viewer() || tree == nullptr || *tree == 0) return;
    old_ = old != nullptr ? old : "";
    const std::string own = std::string(tree) + ".own-" + std::to_string(getpid());
    if (!run_quietly({"cp", "-al", tree, own})) return;
    path_ = own;
    // The registry files are the server's to rewrite in place: copies of their own, so that it
    // writes into no file that another test's server reads.
    for (const auto& e : fs::directory_iterator(tree)) {
      if (e.path().extension() != ".reg") continue;
      const fs::path copy = fs::path(own) / e.path().filename();
      fs::remove(copy);
      fs::copy_file(e.path(), copy);
    }
    setenv("WINEPREFIX", path_.c_str(), 1);
  }
  ~OwnWinePrefix() {
    if (path_.empty()) return;
    std::string server = viewer_command().front();
    const size_t cut = server.rfind("wine64");
    if (cut != std::string::npos) server.replace(cut, 6, "wineserver64");
    run_quietly({server, "-k"});
    fs::remove_all(path_);
    setenv("WINEPREFIX", old_.c_str(), 1);
  }
  OwnWinePrefix(const OwnWinePrefix&) = delete;
  OwnWinePrefix& operator=(const OwnWinePrefix&) = delete;

 private:
  std::string path_;
  std::string old_;
};

using graph::lab2_header;

void write_graph(const fs::path& path, const graph::GraphHeader& h,
                 const std::vector<graph::GraphPoint>& points, size_t cut = 0) {
  graph::Layout layout = graph::Layout::kV161;
  graph::layout_for_version(h.version_major, h.version_minor, &layout);
  std::vector<uint8_t> bytes(graph::point_offset(layout, points.size()));
  graph::encode_header(h, layout, bytes);
  for (size_t i = 0; i < points.size(); ++i) {
    graph::encode_point(points[i], layout,
                        std::span<uint8_t>(bytes).subspan(graph::point_offset(layout, i)));
  }
  // The file ends cut bytes early.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size() - cut));
}

const std::vector<graph::GraphPoint> kLab2Points = {{2048, 310250}, {1024, 250750}};

class ViewerRun : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/miralto-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write_graph(dir_ / "LAB2.OUT", lab2_header(), kLab2Points);
  }
  void TearDown() override { fs::remove_all(dir_); }

  template <typename Edit>
  void write_edited(const char* name, Edit edit, size_t points = 2, size_t cut = 0) {
    graph::GraphHeader h = lab2_header();
    edit(h);
    std::vector<graph::GraphPoint> p(kLab2Points.begin(), kLab2Points.begin() + points);
    write_graph(dir_ / name, h, p, cut);
  }

  fs::path dir_;
};

const char kUsage[] = "\nMIRALTO    version 1.61.\n\nSyntax is: MIRALTO <graph file name>\n";

// A directory as the Windows viewer under wine names it: on the drive of the prefix whose
// target holds it most closely (wine's dosdevices links, e.g. t: for /tmp, z: for /).
std::string wine_path(const std::string& dir) {
  std::string best_drive, best_target;
  const char* prefix = std::getenv("WINEPREFIX");
  std::error_code error;
  const fs::path devices = fs::path(prefix != nullptr ? prefix : "") / "dosdevices";
  for (const auto& e : fs::directory_iterator(devices, error)) {
    const std::string drive = e.path().filename().string();
    if (drive.size() != 2 || drive[1] != ':' || !e.is_symlink()) continue;
    std::string target = fs::weakly_canonical(devices / fs::read_symlink(e.path()), error).string();
    if (target.size() > 1 && target.back() == '/') target.pop_back();
    const bool holds = dir == target || dir.rfind(target + "/", 0) == 0 || target == "/";
    if (holds && (best_drive.empty() || target.size() > best_target.size())) {
      best_drive = drive;
      best_target = target == "/" ? "" : target;
    }
  }
  std::string rest = dir.substr(best_target.size());
  std::replace(rest.begin(), rest.end(), '/', '\\');
  best_drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(best_drive[0])));
  return best_drive + (rest.empty() ? "\\" : rest);
}

// The message of a graph file that cannot be opened, naming the directory looked in: the whole
// path of dir.
std::string not_opened(const std::string& name, const fs::path& dir) {
  std::string where = dir.lexically_normal().string();
  if (where.size() > 1 && where.back() == '/') where.pop_back();
  if (windows_viewer()) where = wine_path(where);
  return "\nCannot open " + name + " file.\nLooked in " + where + ".\n";
}

TEST_F(ViewerRun, FailureMessagesAndExitCodes) {
  write_edited("OLD.OUT", [](graph::GraphHeader& h) { h.version_minor = 60; });
  // A run stopped early leaves the provisional header, version 0.0, under the station's 8.
  write_edited("UNFINISH.OUT", [](graph::GraphHeader& h) {
    h.version_major = 0;
    h.version_minor = 0;
  });
  write_edited("ZERO.OUT", [](graph::GraphHeader& h) { h.version_minor = 0; });
  std::ofstream(dir_ / "SHORT.OUT") << std::string(145, 'x');
  write_edited("FEW.OUT", [](graph::GraphHeader& h) { h.point_count = 3; });
  write_edited(
      "CUT.OUT", [](graph::GraphHeader&) {}, 2, 3);
  write_edited("NOPTS.OUT", [](graph::GraphHeader& h) { h.point_count = 0; });
  write_edited("MANY.OUT", [](graph::GraphHeader& h) { h.point_count = 1024; });
  write_edited("NODIV.OUT", [](graph::GraphHeader& h) { h.y_divisions = 0; });
  write_edited("RANGE.OUT", [](graph::GraphHeader& h) { h.y_max = -5; });
  write_edited("STEP.OUT", [](graph::GraphHeader& h) { h.y_step = 0; });
  ASSERT_EQ(mkfifo((dir_ / "FIFO.OUT").c_str(), 0600), 0);  // would block a plain open
  fs::create_directory(dir_ / "DIR.OUT");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code;
  };
  const Case cases[] = {
      {{}, kUsage, 1},
      {{"lab2.out"}, not_opened("LAB2.OUT.OUT", dir_), 1},
      {{"missing", "lab2"}, not_opened("MISSING.OUT", dir_), 1},
      {{"LongGraphName"}, not_opened("LONGGRAPHNAME.OUT", dir_), 1},
      {{"sub/lab2"}, not_opened("SUB/LAB2.OUT", dir_ / "sub"), 1},
      {{"../lab2"}, not_opened("../LAB2.OUT", dir_.parent_path()), 1},
      {{"short"}, "\nSomethings wrong with SHORT.OUT file!", 1},
      {{"fifo"}, not_opened("FIFO.OUT", dir_), 1},
      {{"dir"}, not_opened("DIR.OUT", dir_), 1},
      {{"old"},
       "\nWrong version of MIRALTO to display this OLD.OUT file!"
       "\nThis is for version 1.61 of TALVORIX.\nYou need version 1.60 of MIRALTO.\n",
       1},
      {{"unfinished", "--png", "unfinished.png"},
       "\nThe UNFINISHED.OUT file is from a run that did not finish: it has no final header to "
       "draw it by.\nThe run's report UNFINISH.TXT and CSV UNFINISH.CSV hold the passes that "
       "did.\n",
       1},
      {{"zero"},
       "\nWrong version of MIRALTO to display this ZERO.OUT file!"
       "\nThis is for version 1.61 of TALVORIX.\nYou need version 1.0 of MIRALTO.\n",
       1},
      {{"few", "--png", "few.png"}, "\nSomethings wrong with FEW.OUT file!", 1},
      {{"cut", "--png=cut.png"}, "\nSomethings wrong with CUT.OUT file!", 1},
      {{"nopts"}, "\nThe NOPTS.OUT file holds no points (point count 0).\n", 1},
      {{"many"}, "\nThe MANY.OUT file holds 1024 points; at most 1023 can be drawn.\n", 1},
      {{"nodiv"}, "\nThe NODIV.OUT file has 0 scale divisions; 1 to 2405 can be drawn.\n", 1},
      {{"range"}, "\nThe RANGE.OUT file has a scale top of -5, not above its bottom of 0.\n", 1},
      {{"step"}, "\nThe STEP.OUT file has a scale step of 0; at least 1 is needed.\n", 1},
      {{"lab2"},
       "No graphics hardware detected!\nUse --png FILE to write the chart to a file.\n",
       1},
      {{"lab2", "--png", "no/such/dir/x.png"},
       "\nCannot write the chart to no/such/dir/x.png: No such file or directory\n",
       1},
      {{"--bogus", "lab2"}, std::string("Unknown option: --bogus\n") + kUsage, 1},
      {{"lab2", "-x"}, std::string("Unknown option: -x\n") + kUsage, 1},
      {{"-5"}, not_opened("-5.OUT", dir_), 1},
      {{"lab2", "--png"}, std::string("Option --png needs a file name.\n") + kUsage, 1},
  };
  for (const Case& c : cases) {
    Result r = run(dir_, c.args);
    std::string label = c.args.empty() ? "(no argument)" : c.args[0];
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.code, c.code) << label;
  }
  EXPECT_FALSE(fs::exists(dir_ / "few.png")) << "a failed point read must write no PNG";
  EXPECT_FALSE(fs::exists(dir_ / "cut.png"));
  EXPECT_FALSE(fs::exists(dir_ / "unfinished.png"));
}

TEST_F(ViewerRun, FindsTheFileAStationWrote) {
  fs::create_directory(dir_ / "runs");
  write_graph(dir_ / "runs" / "LAB2.OUT", lab2_header(), kLab2Points);
  write_graph(dir_ / "LONGGRAP.OUT", lab2_header(), kLab2Points);
  struct Case {
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{{"lab2", "--png", "a.png"}}, Case{{"runs/lab2", "--png=b.png"}},
                        Case{{"--png", "c.png", "LongGraphName"}}}) {
    Result r = run(dir_, c.args);
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.code, 0) << c.args[0];
  }
  for (const char* png : {"a.png", "b.png", "c.png"}) EXPECT_TRUE(fs::exists(dir_ / png)) << png;

  Result help = run(dir_, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--png FILE"), std::string::npos);
  EXPECT_EQ(run(dir_, {"-h"}).out, help.out);
  for (const char* flag : {"--version", "-V"}) {
    Result version = run(dir_, {flag});
    EXPECT_EQ(version.code, 0) << flag;
    EXPECT_EQ(version.out, "MIRALTO version 1.61\n") << flag;
  }
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool is_png(const fs::path& path) { return contents(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// The names in dir that start with '.': a temporary left behind.
std::vector<std::string> hidden_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// A listening Unix socket at path; its descriptor, or -1.
int make_socket(const fs::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

// What stands at --png's name decides: nothing, a file or a link is replaced by a whole new file
// (a link itself, its target untouched; a second hard link keeps the old content); anything
// else, and the graph file under any of its names, is refused before anything is drawn.
TEST_F(ViewerRun, PngReplacesFilesAndLinksAndRefusesEverythingElse) {
  const std::string graph = contents(dir_ / "LAB2.OUT");
  std::ofstream(dir_ / "old.png") << "old chart";
  fs::permissions(dir_ / "old.png", fs::perms(0640));
  fs::create_hard_link(dir_ / "old.png", dir_ / "hard.png");
  std::ofstream(dir_ / "target.txt") << "target";
  fs::create_symlink("target.txt", dir_ / "link.png");
  fs::create_symlink("LAB2.OUT", dir_ / "graph-link.png");
  fs::create_hard_link(dir_ / "LAB2.OUT", dir_ / "graph-hard.png");
  fs::create_directory(dir_ / "dir.png");
  ASSERT_EQ(mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);  // would block a plain open
  const int sock = make_socket(dir_ / "sock.png");
  ASSERT_GE(sock, 0);
  const char kWrite[] = "\nCannot write the chart to ";
  struct Case {
    std::string target;
    std::string out;  // after kWrite, or empty for a written PNG
    std::function<void()> check;
  };
  const Case cases[] = {
      {"new.png", "", [&] { EXPECT_TRUE(is_png(dir_ / "new.png")); }},
      {"old.png", "",
       [&] {
         EXPECT_TRUE(is_png(dir_ / "old.png"));
         if (!windows_viewer()) {
           EXPECT_EQ(fs::status(dir_ / "old.png").permissions(), fs::perms(0640));
         }
         EXPECT_EQ(contents(dir_ / "hard.png"), "old chart") << "a second link keeps the old";
       }},
      {"link.png", "",
       [&] {
         EXPECT_FALSE(fs::is_symlink(dir_ / "link.png"));
         EXPECT_TRUE(is_png(dir_ / "link.png"));
         EXPECT_EQ(contents(dir_ / "target.txt"), "target") << "a link's target is untouched";
       }},
      {"graph-link.png",
       windows_viewer() ? "graph-link.png: it is the graph file LAB2.OUT; name another file.\n"
                        : "",
       [&] {
         EXPECT_EQ(is_png(dir_ / "graph-link.png"), !windows_viewer());
         EXPECT_TRUE(contents(dir_ / "LAB2.OUT") == graph) << "the graph file is untouched";
       }},
      {"LAB2.OUT", "LAB2.OUT: it is the graph file LAB2.OUT; name another file.\n", nullptr},
      {"graph-hard.png", "graph-hard.png: it is the graph file LAB2.OUT; name another file.\n",
       nullptr},
      {"dir.png", "dir.png: it is a directory; name a file.\n",
       [&] { EXPECT_TRUE(fs::is_empty(dir_ / "dir.png")); }},
      {"fifo.png", "fifo.png: it is a FIFO, not a file; name a file.\n",
       [&] { EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.png")); }},
      {"sock.png", "sock.png: it is a socket, not a file; name a file.\n", nullptr},
      {"/dev/null", "/dev/null: it is a device, not a file; name a file.\n", nullptr},
      {"old.png/x.png", "old.png/x.png: Not a directory\n", nullptr},
      {"no/such/", "no/such/: No such file or directory\n", nullptr},
  };
  for (const Case& c : cases) {
    if (windows_viewer() &&
        (c.target == "fifo.png" || c.target == "sock.png" || c.target == "/dev/null")) {
      continue;
    }
    Result r = run(dir_, {"lab2", "--png", c.target});
    EXPECT_EQ(r.out, c.out.empty() ? "" : kWrite + c.out) << c.target;
    EXPECT_EQ(r.code, c.out.empty() ? 0 : 1) << c.target;
    if (c.check) c.check();
  }
  close(sock);
  // Compared whole, without printing the bytes of a difference.
  EXPECT_TRUE(contents(dir_ / "LAB2.OUT") == graph) << "the graph file is untouched";
  EXPECT_TRUE(contents(dir_ / "graph-hard.png") == graph);
  EXPECT_EQ(hidden_names(dir_), std::vector<std::string>{});
}

// A drive that fills up during the write: the old chart stays as it was and the temporary is
// gone. The small drive is a tmpfs in a mount namespace of this test's own, which needs root.
TEST_F(ViewerRun, AFullDriveLeavesTheOldPngAndNoTemporary) {
  if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace (needs root)";
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  const fs::path drive = dir_ / "drive";
  fs::create_directory(drive);
  if (mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs mount: " << std::strerror(errno);
  }
  std::ofstream(drive / "old.png") << "old chart";
  {
    // Fill the drive to its last byte.
    int fd = open((drive / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(512, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  Result r;
  {
    const OwnWinePrefix prefix;
    r = run(dir_, {"lab2", "--png", "drive/old.png"});
  }
  EXPECT_EQ(r.out, "\nCannot write the chart to drive/old.png: No space left on device\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(contents(drive / "old.png"), "old chart");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(drive)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "old.png"}));
  umount2(drive.c_str(), MNT_DETACH);
}

struct Png {
  int width = 0, height = 0;
  std::vector<png_color> palette;
  std::vector<uint8_t> index;
  std::map<std::string, std::string> text;
  uint8_t at(int x, int y) const {
    return index[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

bool read_png(const fs::path& path, Png* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  png_colorp pal = nullptr;
  int n = 0;
  png_get_PLTE(png, info, &pal, &n);
  out->palette.assign(pal, pal + n);
  png_set_packing(png);
  std::vector<png_byte> row(static_cast<size_t>(out->width));
  for (int y = 0; y < out->height; ++y) {
    png_read_row(png, row.data(), nullptr);
    out->index.insert(out->index.end(), row.begin(), row.end());
  }
  png_read_end(png, info);
  png_textp text = nullptr;
  int count = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < count; ++i) out->text[text[i].key] = text[i].text;
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

TEST_F(ViewerRun, PngOfTheWorkedExample) {
  ASSERT_EQ(run(dir_, {"lab2", "--png", "lab2.png"}).code, 0);
  Png png;
  ASSERT_TRUE(read_png(dir_ / "lab2.png", &png));
  ASSERT_EQ(png.width, 640);
  ASSERT_EQ(png.height, 480);
  ASSERT_EQ(png.palette.size(), 16u);
  auto rgb = [&](int x, int y) {
    png_color c = png.palette[png.at(x, y)];
    return (c.red << 16) | (c.green << 8) | c.blue;
  };
  const int kBlueRgb = 0x0000AA, kLightRedRgb = 0xFF5555, kWhiteRgb = 0xFFFFFF, kBlackRgb = 0;
  // Bars: blue with light-red tops, the first on 591..336 from row 173, the second on 335..81
  // (80 is under the plot rectangle) from row 209.
  for (int x = 337; x <= 591; ++x) {
    EXPECT_EQ(rgb(x, 173), kLightRedRgb) << x;
    EXPECT_EQ(rgb(x, 172), kBlackRgb) << x;
    EXPECT_EQ(rgb(x, 250), kBlueRgb) << x;
  }
  for (int x = 81; x <= 335; ++x) {
    EXPECT_EQ(rgb(x, 209), kLightRedRgb) << x;
    EXPECT_EQ(rgb(x, 208), kBlackRgb) << x;
    EXPECT_EQ(rgb(x, 359), kBlueRgb) << x;
  }
  // The label 2048 lies within columns 584..591, rows 361..392.
  int label_ink = 0;
  for (int y = 361; y <= 399; ++y) {
    for (int x = 560; x <= 600; ++x) {
      if (rgb(x, y) != kWhiteRgb) continue;
      ++label_ink;
      EXPECT_TRUE(x >= 584 && x <= 591 && y <= 392) << x << "," << y;
    }
  }
  EXPECT_GT(label_ink, 20);
  // The plot rectangle and the screen frame.
  for (int x = 80; x <= 592; ++x) EXPECT_EQ(rgb(x, 120) & rgb(x, 360), kWhiteRgb) << x;
  for (int y = 120; y <= 360; ++y) EXPECT_EQ(rgb(80, y) & rgb(592, y), kWhiteRgb) << y;
  for (int x = 0; x < 640; ++x) EXPECT_EQ(rgb(x, 0) & rgb(x, 479), kWhiteRgb) << x;
  // The run it shows.
  EXPECT_EQ(png.text["Graph name"], "LAB2");
  EXPECT_EQ(png.text["Stations"], "2 Stations");
  EXPECT_EQ(png.text["Test seconds"], "12");
  EXPECT_EQ(png.text["Step size"], "1024");
  EXPECT_EQ(png.text["First size"], "2048");
  EXPECT_EQ(png.text["Last size"], "1024");
  EXPECT_EQ(png.text["Software"], "MIRALTO 1.61");
  EXPECT_EQ(png.text["Scale"], "0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400 KBps");
}

// A graph file may come from any machine: control characters in its texts reach the PNG's
// text chunks as '?', which is all that PNG allows there besides printable Latin-1.
TEST_F(ViewerRun, PngTextChunksHoldOnlyPrintableLatin1) {
  write_edited("CTRL.OUT", [](graph::GraphHeader& h) {
    h.graph_name = "LAB\x1b[2J\x07\xe9";
    h.station_label = "2\tStations\x7f";
  });
  ASSERT_EQ(run(dir_, {"ctrl", "--png", "ctrl.png"}).code, 0);
  Png png;
  ASSERT_TRUE(read_png(dir_ / "ctrl.png", &png));
  EXPECT_EQ(png.text["Graph name"], "LAB?[2J?\xe9");
  EXPECT_EQ(png.text["Stations"], "2?Stations?");
}

// The record of a run on this PC's memory whose second size station 2 read through the cache,
// for a graph file of graph_name with sizes 2048 and 1024 and those aggregates (KBps, 3
// decimals).
std::string local_record(const std::string& graph_name, const std::string& first = "310.250",
                         const std::string& second = "250.750") {
  return R"({"schema": 1, "program": "TALVORIX", "time_scale": 20,
          "parameters": {"graph_name": ")" +
         graph_name + R"(", "test_seconds": 12, "step_size": 1024},
          "stations": [{"number": 1, "file_system": "tmpfs", "local_drive": true},
                       {"number": 2, "file_system": "tmpfs", "local_drive": true}],
          "passes": [{"size": 2048, "aggregate_kbps": )" +
         first + R"(,
                      "common_window": {"percent": 99.5, "outside": [2]},
                      "stations": [{"number": 1, "latency_us": {"p99": 812.125},
                                    "cache_bypass": true},
                                   {"number": 2, "latency_us": {"p99": 95.5},
                                    "cache_bypass": true}]},
                     {"size": 1024, "aggregate_kbps": )" +
         second + R"(,
                      "common_window": {"percent": 100.0, "outside": []},
                      "stations": [{"number": 1, "latency_us": {"p99": 20.0},
                                    "cache_bypass": true},
                                   {"number": 2, "latency_us": {"p99": 30.0},
                                    "cache_bypass": false}]}]})";
}

// The run's record beside a 1.61 graph file adds its text chunks and changes no pixel, even
// where it names a local drive and a size read through the cache; a record that is damaged, or
// that stands there as no regular file, adds nothing and holds nothing up.
TEST_F(ViewerRun, TheRunsRecordAddsItsFiguresToTheTextChunksOnly) {
  ASSERT_EQ(run(dir_, {"lab2", "--png", "plain.png"}).code, 0);
  const std::string record = local_record("LAB2");
  std::ofstream(dir_ / "LAB2.JSON") << record;
  Result r = run(dir_, {"lab2", "--png", "record.png"});
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.code, 0);
  Png plain, with_record;
  ASSERT_TRUE(read_png(dir_ / "plain.png", &plain));
  ASSERT_TRUE(read_png(dir_ / "record.png", &with_record));
  EXPECT_TRUE(with_record.index == plain.index) << "the record changes no pixel";
  std::map<std::string, std::string> texts = plain.text;
  EXPECT_EQ(texts.size(), 8u);
  texts["Smallest common window"] = "99.5% at 2048 bytes";
  texts["Largest p99 latency"] = "812.125 us at 2048 bytes, station 1";
  texts["Time scale"] = "20";
  texts["Local drive"] = "tmpfs on stations 1, 2: this PC's memory, not a network drive";
  texts["Read through the cache"] = "1024 bytes";
  EXPECT_EQ(with_record.text, texts);

  // Damaged (cut short), a directory, a FIFO (never opened, so it cannot block).
  std::ofstream(dir_ / "LAB2.JSON") << record.substr(0, record.size() - 1);
  const auto no_record = [&](const char* what) {
    Result r = run(dir_, {"lab2", "--png", "none.png"});
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.code, 0) << what;
    Png png;
    ASSERT_TRUE(read_png(dir_ / "none.png", &png)) << what;
    EXPECT_EQ(png.text, plain.text) << what;
  };
  no_record("a record cut short");
  // An earlier run's record with the same name and sizes, left where the new run could not
  // write its own: its aggregates are not the graph file's.
  std::ofstream(dir_ / "LAB2.JSON") << local_record("LAB2", "310.250", "250.751");
  no_record("an earlier run's record");
  fs::remove(dir_ / "LAB2.JSON");
  fs::create_directory(dir_ / "LAB2.JSON");
  no_record("a directory");
  fs::remove(dir_ / "LAB2.JSON");
  ASSERT_EQ(mkfifo((dir_ / "LAB2.JSON").c_str(), 0600), 0);
  no_record("a FIFO");
}

// A wide chart shows its record's caption line and draws the size read through the cache as a
// hollow bar with its legend line; a record of another run adds nothing to the pixels or the
// chunks.
TEST_F(ViewerRun, AWideChartShowsTheLocalDriveTheTimeScaleAndTheCachedSize) {
  graph::GraphHeader h = lab2_header();
  h.graph_name = "FAST";
  h.version_major = graph::kWideMajor;
  h.version_minor = graph::kWideMinor;
  h.y_max = 35 << 10;
  h.y_step = 5 << 10;
  h.y_divisions = 7;
  write_graph(dir_ / "FAST.OUT", h, {{2048, 30'000'000}, {1024, 20'000'000}});
  ASSERT_EQ(run(dir_, {"fast", "--png", "plain.png"}).code, 0);
  std::ofstream(dir_ / "FAST.JSON") << local_record("FAST", "30000.000", "20000.000");
  Result r = run(dir_, {"fast", "--png", "marked.png"});
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.code, 0);
  std::ofstream(dir_ / "FAST.JSON") << local_record("LAB2", "30000.000", "20000.000");
  ASSERT_EQ(run(dir_, {"fast", "--png", "other.png"}).code, 0);
  Png plain, marked, other;
  ASSERT_TRUE(read_png(dir_ / "plain.png", &plain));
  ASSERT_TRUE(read_png(dir_ / "marked.png", &marked));
  ASSERT_TRUE(read_png(dir_ / "other.png", &other));
  EXPECT_TRUE(other.index == plain.index) << "another run's record changes no pixel";
  EXPECT_EQ(other.text, plain.text);
  EXPECT_EQ(marked.text["Local drive"],
            "tmpfs on stations 1, 2: this PC's memory, not a network drive");
  EXPECT_EQ(marked.text["Time scale"], "20");
  EXPECT_EQ(marked.text["Read through the cache"], "1024 bytes");
  // Palette indices: 1 blue, 9 light blue, 12 light red, 14 yellow.
  int caption = 0;
  for (int y = 90; y <= 97; ++y) {
    for (int x = 36; x <= 636; ++x) caption += marked.at(x, y) == 14;
  }
  EXPECT_GT(caption, 300) << "the caption line in yellow";
  // The second bar, columns 81 .. 335, 20000 KBps: its top on row 225, its sides light blue,
  // nothing inside; the first stays solid blue.
  EXPECT_EQ(marked.at(200, 225), 12);
  EXPECT_EQ(marked.at(335, 300), 9);
  EXPECT_EQ(marked.at(200, 300), 0);
  EXPECT_EQ(marked.at(200, 359), 9);
  EXPECT_EQ(plain.at(200, 300), 1);
  EXPECT_EQ(marked.at(500, 300), 1);
  int legend = 0;
  for (int y = 425; y <= 434; ++y) {
    for (int x = 180; x <= 460; ++x) legend += marked.at(x, y) != 0;
  }
  EXPECT_GT(legend, 100) << "the legend line";
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const bool mark = (x >= 81 && x <= 335 && y >= 121 && y <= 359) || (y >= 90 && y <= 97) ||
                        (y >= 425 && y <= 434);
      if (!mark && marked.at(x, y) != plain.at(x, y)) {
        ADD_FAILURE() << "pixel " << x << "," << y << " changed";
        return;
      }
    }
  }
}

// A record of a run of `stations` stations that each read a share of the aggregates 310.25 and
// 250.75 KBps of sizes 2048 and 1024, with its start and time scale: the run's fields after the
// schema, and each pass.
struct RecordParts {
  std::string run;
  std::vector<std::string> passes;
};

RecordParts run_record_parts(const std::string& name, int stations, const std::string& time_scale) {
  RecordParts parts;
  for (const auto& [size, kbps] : {std::pair{2048, 310.25}, std::pair{1024, 250.75}}) {
    std::string list;
    for (int n = 1; n <= stations; ++n) {
      list += std::string(n > 1 ? ", " : "") + "{\"number\": " + std::to_string(n) +
              ", \"kbps\": " + std::to_string(kbps / stations) +
              ", \"latency_us\": {\"p50\": " + std::to_string(100 * n) +
              ", \"p99\": " + std::to_string(1000 * n) + "}}";
    }
    parts.passes.push_back("{\"size\": " + std::to_string(size) + ", \"stations\": [" + list +
                           "]}");
  }
  std::string hosts;
  for (int n = 1; n <= stations; ++n) {
    hosts += std::string(n > 1 ? ", " : "") + "{\"number\": " + std::to_string(n) +
             ", \"host\": \"pc" + std::to_string(n) + "\", \"file_system\": \"fuse.sshfs\"}";
  }
  parts.run = R"("program": "TALVORIX", "start": "2026-12-21T15:49:28+01:00", "time_scale": )" +
              time_scale + R"(, "parameters": {"graph_name": ")" + name +
              R"(", "test_seconds": 12, "step_size": 1024, "stations_in_test": )" +
              std::to_string(stations) + R"(}, "stations": [)" + hosts + "]";
  return parts;
}

// The record in schema 1, all in one file.
std::string run_record(const std::string& name, int stations, const std::string& time_scale) {
  const RecordParts parts = run_record_parts(name, stations, time_scale);
  return "{\"schema\": 1, " + parts.run + ", \"passes\": [" + parts.passes[0] + ", " +
         parts.passes[1] + "]}";
}

// The same record in schema 2: NAME.JSON and its passes file NAME.JSP.
void write_split_record(const fs::path& dir, const std::string& name, int stations,
                        const std::string& time_scale) {
  const RecordParts parts = run_record_parts(name, stations, time_scale);
  const std::string lines = parts.passes[0] + "\n" + parts.passes[1] + "\n";
  std::ofstream(dir / (name + ".JSP")) << lines;
  std::ofstream(dir / (name + ".JSON"))
      << "{\"schema\": 2, " + parts.run + ", \"pass_file\": {\"name\": \"" + name +
             ".JSP\", \"count\": 2, \"bytes\": " + std::to_string(lines.size()) + "}}\n";
}

// The views that compare runs and show a run's stations: each draws with exit 0 and says in its
// chunks what it shows; the verdict prints its lines; and each refusal has its message and exit
// code 1.
TEST_F(ViewerRun, ViewsThatCompareRunsAndTheirRefusals) {
  for (const auto& [name, stations, scale] :
       {std::tuple{"ALONE", 1, "null"}, std::tuple{"ALL", 3, "null"},
        std::tuple{"SCALED", 1, "20"}}) {
    graph::GraphHeader h = lab2_header();
    h.graph_name = name;
    h.station_label = stations == 1 ? "1 Station" : "3 Stations";
    write_graph(dir_ / (std::string(name) + ".OUT"), h, kLab2Points);
    std::ofstream(dir_ / (std::string(name) + ".JSON")) << run_record(name, stations, scale);
  }
  const std::string verdict =
      "1024 B: 3 PCs reach 1.00 times one PC: the server or its link is the limit\n"
      "2048 B: 3 PCs reach 1.00 times one PC: the server or its link is the limit\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code;
  };
  const Case cases[] = {
      {{"alone", "all", "--png", "runs.png"}, "", 0},
      {{"alone", "all", "--scaling", "--png", "scaling.png"}, verdict, 0},
      {{"all", "--stations", "--png", "stations.png"}, "", 0},
      {{"--latency", "all", "--png", "latency.png"}, "", 0},
      {{"lab2", "--stations"},
       "\nThe per-station view needs the run's record LAB2.JSON beside LAB2.OUT.\n",
       1},
      {{"lab2", "--latency", "--png", "x.png"},
       "\nThe latency view needs the run's record LAB2.JSON beside LAB2.OUT.\n",
       1},
      {{"alone", "scaled", "--png", "x.png"},
       "\nALONE.OUT ran under no time scale and SCALED.OUT under the time scale 20: runs of "
       "different time scales cannot share a chart.\n",
       1},
      {{"alone", "--scaling"},
       "\nThe --scaling view compares two runs: name the run of one PC, then the run of all.\n",
       1},
      {{"alone", "all", "--stations"},
       "\nThe --stations view draws one run: name one graph file.\n",
       1},
      {{"alone", "--stations", "--latency"},
       "\nName one view: --stations, --latency or --scaling.\n",
       1},
      {{"alone", "missing", "--png", "x.png"}, not_opened("MISSING.OUT", dir_), 1},
      {{"alone", "all", "--png", "ALL.OUT"},
       "\nCannot write the chart to ALL.OUT: it is the graph file ALL.OUT; name another file.\n",
       1},
  };
  for (const Case& c : cases) {
    Result r = run(dir_, c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1];
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.png"));
  struct Drawn {
    const char* png;
    const char* view;
    const char* runs;
  };
  for (const Drawn& d :
       {Drawn{"runs.png", "runs",
              "ALONE.OUT (1 Station, 2026-12-21T15:49:28+01:00); ALL.OUT (3 "
              "Stations, 2026-12-21T15:49:28+01:00)"},
        Drawn{"scaling.png", "scaling", nullptr}, Drawn{"stations.png", "stations", nullptr},
        Drawn{"latency.png", "latency", nullptr}}) {
    Png png;
    ASSERT_TRUE(read_png(dir_ / d.png, &png)) << d.png;
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.text["View"], d.view) << d.png;
    if (d.runs != nullptr) {
      EXPECT_EQ(png.text["Runs"], d.runs);
    }
  }
  // The Windows viewer draws every view byte for byte as the Linux viewer does.
  for (const Case& c : cases) {
    if (!windows_viewer() || c.code != 0) continue;
    std::vector<std::string> args = c.args;
    const std::string png = args.back();
    args.back() = "linux-" + png;
    ASSERT_EQ(run(dir_, args, {MIRALTO_PATH}).code, 0) << png;
    EXPECT_TRUE(contents(dir_ / png) == contents(dir_ / args.back())) << png;
  }
  // The records in schema 2, whose passes stand in a file of their own: every view the same,
  // byte for byte.
  for (const auto& [name, stations, scale] :
       {std::tuple{"ALONE", 1, "null"}, std::tuple{"ALL", 3, "null"},
        std::tuple{"SCALED", 1, "20"}}) {
    write_split_record(dir_, name, stations, scale);
  }
  for (const Case& c : cases) {
    if (c.code != 0) continue;
    std::vector<std::string> args = c.args;
    const std::string png = args.back();
    args.back() = "split-" + png;
    const Result r = run(dir_, args);
    EXPECT_EQ(r.out, c.out) << png;
    ASSERT_EQ(r.code, 0) << png;
    EXPECT_TRUE(contents(dir_ / png) == contents(dir_ / args.back())) << png;
  }
  Png scaling;
  ASSERT_TRUE(read_png(dir_ / "scaling.png", &scaling));
  EXPECT_EQ(scaling.text["Verdict"],
            "2048 B: 3 PCs reach 1.00 times one PC: the server or its link is the limit");
}

}  // namespace
