// scripts/farm.sh end to end: the tiles of a 4 x 4 render as parallel jobs
// under GNU parallel, on a virtual X server of the farm's, joined into the
// image a one-shot render of the whole view gives; a farm killed in the
// middle leaves no partial file under a final name, and its rerun renders
// only what was left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ppm_file.h"
#include "x_session.h"

namespace {

const std::string kFarm = std::string(VASTELORBIUM_SOURCE_DIR) + "/scripts/farm.sh";

// Near the cusp at 1/4 escapes are slow: each 64 x 36 tile takes about half
// a second, long enough to stop the farm in the middle.
const std::vector<std::string> kTiles = {"--tile", "4", "--size", "64x36", "--view", "0.2501", "0", "0.00004"};

bool have_parallel() { return cli_run("/bin/sh", {"-c", "command -v parallel"}).status == 0; }

// The processes of session `sid` (the farm and everything it started).
std::vector<pid_t> session_members(pid_t sid) {
  std::vector<pid_t> pids;
  DIR *d = opendir("/proc");
  if (!d) return pids;
  while (struct dirent *e = readdir(d)) {
    pid_t pid = (pid_t) atoi(e->d_name);
    if (pid > 0 && getsid(pid) == sid) pids.push_back(pid);
  }
  closedir(d);
  return pids;
}

// The final names of the tiles (and the joined image) in `dir`, and the
// other files there.
void split_files(const std::string &dir, std::vector<std::string> *finals, std::vector<std::string> *others) {
  finals->clear();
  others->clear();
  for (const std::string &n : dir_files(dir))
    (std::regex_match(n, std::regex("p_0000(_\\d\\d_\\d\\d)?\\.ppm")) ? finals : others)->push_back(n);
}

TEST(farm, killed_farm_resumes_and_joins_the_one_shot_image) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh)";
  const std::string program = cli_programs()[0];
  std::string dir = cli_temp_dir(), whole_dir = cli_temp_dir();
  std::vector<std::string> args{kFarm, "--program", program, "--jobs", "2"};
  args.insert(args.end(), kTiles.begin(), kTiles.end());
  args.push_back("--output");
  args.push_back(dir + "/p");
  // No display: the farm starts one virtual X server for its jobs here.
  const std::vector<std::string> env{"DISPLAY=", "WAYLAND_DISPLAY="};

  {
    // setsid makes the farm a session of its own, so that everything it
    // started can be killed at once, as a crash or a power cut would.
    cli_child farm;
    ASSERT_TRUE(farm.start("/usr/bin/setsid", args, "", env));
    std::vector<std::string> finals, others;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      split_files(dir, &finals, &others);
    } while (finals.size() < 4 && !farm.exited() && std::chrono::steady_clock::now() < deadline);
    ASSERT_GE(finals.size(), 4u) << farm.err();
    ASSERT_LT(finals.size(), 16u) << "the farm finished before it could be stopped";
    // Killed again and again until none is left: a process forked while
    // the others were being killed would otherwise live on.
    const pid_t sid = farm.pid;
    std::vector<pid_t> members = session_members(sid);
    for (int k = 0; k < 500 && !members.empty(); ++k) {
      for (pid_t pid : members) kill(pid, SIGKILL);
      if (k == 0) farm.wait_exit(30);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      members = session_members(sid);
    }
    ASSERT_EQ(members, std::vector<pid_t>{});
  }
  // Every file under a final name is a complete image; anything else is a
  // temporary file that was being written.
  std::vector<std::string> finals, others;
  split_files(dir, &finals, &others);
  for (const std::string &n : finals) EXPECT_EQ(ppm_read(dir + "/" + n).error, "") << n;
  for (const std::string &n : others) EXPECT_TRUE(std::regex_match(n, std::regex(".*\\.ppm\\.\\w{6}\\.part"))) << n;
  EXPECT_EQ(std::count(finals.begin(), finals.end(), "p_0000.ppm"), 0);
  const size_t done = finals.size();

  // The rerun renders only what is left, then joins.
  cli_child again;
  ASSERT_TRUE(again.start("/usr/bin/setsid", args, "", env));
  ASSERT_EQ(again.wait_exit(180), 0) << again.err();
  const std::string err = again.err();
  EXPECT_NE(err.find("farm.sh: " + std::to_string(16 - done) + " image(s) to render, 2 job(s) at once\n"),
            std::string::npos) << err;
  std::vector<std::string> saved = text_lines_with(err, "NOTICE\tsaved: " + dir + "/p_0000_");
  EXPECT_EQ(saved.size(), 16 - done) << err;
  EXPECT_EQ(text_lines_with(err, "NOTICE\tsaved: " + dir + "/p_0000.ppm").size(), 1u) << err;
  EXPECT_EQ(text_lines(again.out()).size(), 16 - done);  // one result line per image rendered
  // Nothing the farm started is still running (give what is exiting a
  // moment to go).
  std::vector<pid_t> left = session_members(again.pid);
  for (int k = 0; k < 250 && !left.empty(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = session_members(again.pid);
  }
  for (pid_t pid : left) ADD_FAILURE() << "still running: " << cli_read_file("/proc/" + std::to_string(pid) + "/cmdline");
  split_files(dir, &finals, &others);
  EXPECT_EQ(finals.size(), 17u);

  // The joined image is the one-shot render of the whole view.
  cli_result one = cli_run(program, {"--one-shot", "--size", "256x144", "--view", "0.2501", "0", "0.00004"}, whole_dir);
  ASSERT_EQ(one.status, 0) << one.err;
  ppm_file joined = ppm_read(dir + "/p_0000.ppm"), whole = ppm_read(whole_dir + "/" + dir_files(whole_dir)[0]);
  ASSERT_EQ(joined.error, "");
  ASSERT_EQ(whole.error, "");
  EXPECT_EQ(joined.comments[0], whole.comments[0]);
  ASSERT_EQ(joined.pixels.size(), whole.pixels.size());
  int bad = 0;
  double mean = 0;
  image_difference(whole.pixels, joined.pixels, 8, &bad, &mean);
  EXPECT_LE(bad, 256 * 144 / 100);

  // Run once more: nothing is left to render, and the join is done too.
  std::vector<std::string> rerun{"DISPLAY="};
  rerun.insert(rerun.end(), args.begin(), args.end());
  cli_result last = cli_run("/usr/bin/env", rerun);
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_NE(last.err.find("farm.sh: 0 image(s) to render"), std::string::npos) << last.err;
  EXPECT_NE(last.err.find("NOTICE\tskipped, already complete: " + dir + "/p_0000.ppm"), std::string::npos);
}

// Machines come from an --sshloginfile in GNU parallel's format; ":" is
// this machine, where every job runs in the farm's own directory.
TEST(farm, machines_from_an_sshloginfile) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed";
  std::string dir = cli_temp_dir();
  {
    std::ofstream machines(dir + "/machines");
    machines << "2/:\n";
  }
  cli_result r = cli_run("/usr/bin/env", {"DISPLAY=", kFarm, "--sshloginfile", dir + "/machines", "--program",
                                          cli_programs()[0], "--tile", "2", "--size", "64x36", "--output", "p"},
                         dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_files(dir), (std::vector<std::string>{"machines", "p_0000.ppm", "p_0000_00_00.ppm",
                                                      "p_0000_00_01.ppm", "p_0000_01_00.ppm",
                                                      "p_0000_01_01.ppm"}));
  EXPECT_EQ(ppm_read(dir + "/p_0000.ppm").error, "");
}

// A job on a machine without a display (another machine of the farm)
// renders its list of pieces in one process on a virtual X server of its
// own, which it stops; a list that is not FRAME:TILE pairs is refused.
TEST(farm, a_job_renders_its_pieces_on_its_own_x_server) {
  const std::string job = std::string(VASTELORBIUM_SOURCE_DIR) + "/scripts/farm-job.sh";
  std::string dir = cli_temp_dir();
  const std::vector<std::string> render{cli_programs()[0], "--tile", "2", "--size", "32x18", "--output", dir + "/p"};
  std::vector<std::string> args{job, "0:1,0:3"};
  args.insert(args.end(), render.begin(), render.end());
  {
    // A session of its own, to see that nothing it started is left.
    cli_child child;
    ASSERT_TRUE(child.start("/usr/bin/setsid", args, "", {"DISPLAY="}));
    ASSERT_EQ(child.wait_exit(60), 0) << child.err();
    EXPECT_EQ(dir_files(dir), (std::vector<std::string>{"p_0000_00_01.ppm", "p_0000_01_01.ppm"}));
    EXPECT_EQ(text_lines(child.out()).size(), 2u) << child.out();
    std::vector<pid_t> left = session_members(child.pid);
    for (int k = 0; k < 250 && !left.empty(); ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = session_members(child.pid);
    }
    EXPECT_EQ(left, std::vector<pid_t>{});
  }
  args.insert(args.begin(), "DISPLAY=");
  for (const char *bad : {"0:x", "0:1,2", "0:1:2", ":1"}) {
    args[2] = bad;
    cli_result r = cli_run("/usr/bin/env", args);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("farm-job.sh: not FRAME:TILE: "), std::string::npos) << r.err;
  }
  EXPECT_EQ(dir_files(dir).size(), 2u);
}

// The farm wants the names of --output and refuses one-shot renders, for
// which --one-shot --jobs is the way.
TEST(farm, refuses_what_it_cannot_farm) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed";
  const std::string program = cli_programs()[0];
  cli_result r = cli_run(kFarm, {"--program", program, "--tile", "2"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("FATAL\t--list-pieces: needs --output\n"), std::string::npos) << r.err;
  r = cli_run(kFarm, {"--program", program, "--one-shot", "--output", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--one-shot --jobs 0"), std::string::npos) << r.err;
}

}  // namespace
