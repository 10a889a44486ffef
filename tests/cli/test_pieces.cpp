// Pieces of batch renders, run end to end: choosing tiles and frames, the
// predictable names of --output, resuming without ever overwriting a file,
// listing what is left, joining tiles into one image that loads back as its
// view, and one-shot renders split over parallel processes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "png_file.h"
#include "ppm_file.h"
#include "x_session.h"

namespace {

// A view full of exterior detail, so that misplaced tiles show.
const std::vector<std::string> kDetail = {"--view", "-0.743644786", "0.1318252536", "0.002"};

// Beside a minibrot of period 998: a few seconds even at 160 x 90, long
// enough to stop a render in the middle.
const std::vector<std::string> kSlow = {
    "--view", "-0.743643887037158870778064543493642575047609962321255",
    "0.131825904205312292821097354874767265262988599679043", "2.5e-15"};

// Runs a program with no display, `env` added to its environment: listing,
// joining and option errors need none, nor do the workers of a parallel
// one-shot.
cli_result run_without_display(const std::string &program, const std::vector<std::string> &args,
                               const std::string &cwd = "", const std::vector<std::string> &env = {}) {
  std::vector<std::string> wrapped{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
  wrapped.insert(wrapped.end(), env.begin(), env.end());
  wrapped.push_back(program);
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return cli_run("/usr/bin/env", wrapped, cwd);
}

// Leaves the EGL library without a driver to load, as on a machine without
// one: a worker of a pool then cannot render headless and falls back on a
// window.
const std::string kNoEgl = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The identity of a file: a file replaced by another (even with the same
// bytes) gets a new inode, a rewritten one a new modification time.
struct file_id {
  ino_t inode = 0;
  long long mtime_ns = 0;
  bool operator==(const file_id &o) const { return inode == o.inode && mtime_ns == o.mtime_ns; }
};
file_id id_of(const std::string &path) {
  struct stat st;
  file_id id;
  if (stat(path.c_str(), &st) == 0) {
    id.inode = st.st_ino;
    id.mtime_ns = (long long) st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  }
  return id;
}

// Tiles chosen by --tiles are the same images, under the same numbers, as
// the whole run makes; a rerun of the whole run renders only the rest and
// leaves the finished files untouched; --list-pieces names what is left.
TEST(pieces, chosen_tiles_then_the_rest) {
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir(), whole_dir = cli_temp_dir();
    const std::vector<std::string> base =
        with({"--tile", "3x2", "--size", "64x36", "--output", dir + "/p"}, kDetail);
    cli_result r = cli_run(program, with(base, {"--tiles", "4,1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir_files(dir), (std::vector<std::string>{"p_0000_00_01.ppm", "p_0000_01_01.ppm"}));
    EXPECT_EQ(text_lines_with(r.err, "NOTICE\t"),
              (std::vector<std::string>{"NOTICE\ttile    2/6", "NOTICE\tsaved: " + dir + "/p_0000_00_01.ppm",
                                        "NOTICE\ttile    5/6", "NOTICE\tsaved: " + dir + "/p_0000_01_01.ppm"}));
    EXPECT_EQ(text_lines(r.out).size(), 2u);
    file_id first = id_of(dir + "/p_0000_00_01.ppm");

    cli_result list = run_without_display(program, with(base, {"--list-pieces"}));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "0 0\n0 2\n0 3\n0 5\n");

    r = cli_run(program, base);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir_files(dir).size(), 6u);
    EXPECT_EQ(text_lines_with(r.err, "NOTICE\tskipped, already complete: "),
              (std::vector<std::string>{"NOTICE\tskipped, already complete: " + dir + "/p_0000_00_01.ppm",
                                        "NOTICE\tskipped, already complete: " + dir + "/p_0000_01_01.ppm"}));
    EXPECT_EQ(text_lines(r.out).size(), 4u) << r.out;
    EXPECT_TRUE(id_of(dir + "/p_0000_00_01.ppm") == first);
    EXPECT_EQ(run_without_display(program, with(base, {"--list-pieces"})).out, "");

    // The same tiles as a whole run without --output makes, pixel for pixel.
    cli_result whole = cli_run(program, with({"--tile", "3x2", "--size", "64x36"}, kDetail), whole_dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> whole_files = dir_files(whole_dir);
    ASSERT_EQ(whole_files.size(), 6u);
    for (int k : {1, 4}) {
      ppm_file a = ppm_read(dir + "/p_0000_0" + std::to_string(k / 3) + "_0" + std::to_string(k % 3) + ".ppm");
      ppm_file b = ppm_read(whole_dir + "/" + whole_files[k]);
      ASSERT_EQ(a.error, "");
      ASSERT_EQ(b.error, "");
      EXPECT_EQ(a.comments[0], b.comments[0]) << k;
      EXPECT_EQ(a.meta("tiling.col"), b.meta("tiling.col")) << k;
      EXPECT_EQ(a.meta("tiling.row"), b.meta("tiling.row")) << k;
      EXPECT_EQ(a.pixels, b.pixels) << k;
    }
  }
}

// Under a name of --output, anything that is not a complete image of that
// piece's view is left alone: the piece fails, the others go on, and the
// run ends with status 1.
TEST(pieces, a_file_that_is_not_the_piece_is_never_overwritten) {
  const std::string program = cli_programs()[0];
  std::string dir = cli_temp_dir(), other = cli_temp_dir();
  const std::vector<std::string> base = with({"--tile", "4x1", "--size", "64x36"}, kDetail);
  ASSERT_EQ(cli_run(program, with(base, {"--output", other + "/p"})).status, 0);
  std::string tile = cli_read_file(other + "/p_0000_00_01.ppm");
  ASSERT_FALSE(tile.empty());
  auto put = [&](const std::string &name, const std::string &bytes) {
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  put("p_0000_00_00.ppm", "not an image\n");
  put("p_0000_00_01.ppm", tile.substr(0, tile.size() - 1));  // one byte short
  put("p_0000_00_02.ppm", tile);                              // complete, but tile 1's view
  std::vector<file_id> ids;
  for (int k = 0; k < 3; ++k) ids.push_back(id_of(dir + "/p_0000_00_0" + std::to_string(k) + ".ppm"));
  cli_result r = cli_run(program, with(base, {"--output", dir + "/p"}));
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> expected;
  for (int k = 0; k < 3; ++k)
    expected.push_back("ERROR\terror writing to file: " + dir + "/p_0000_00_0" + std::to_string(k) + ".ppm: File exists");
  expected.push_back("ERROR\t3 images could not be saved");
  EXPECT_EQ(text_lines_with(r.err, "ERROR\t"), expected);
  EXPECT_EQ(text_lines_with(r.err, "NOTICE\tsaved: "),
            std::vector<std::string>{"NOTICE\tsaved: " + dir + "/p_0000_00_03.ppm"});
  for (int k = 0; k < 3; ++k)
    EXPECT_TRUE(id_of(dir + "/p_0000_00_0" + std::to_string(k) + ".ppm") == ids[k]) << k;
  EXPECT_EQ(cli_read_file(dir + "/p_0000_00_00.ppm"), "not an image\n");
}

// Chosen frames of a tiled zoom have the frame numbers, radii and tile
// views of the whole sequence.
TEST(pieces, chosen_frames_of_a_zoom) {
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir();
    cli_result r = cli_run(program, with({"--zoom", "4", "--frames", "3,1", "--tile", "2x1", "--size",
                                          "64x36", "--output", dir + "/z"}, kDetail));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir_files(dir), (std::vector<std::string>{"z_0001_00_00.ppm", "z_0001_00_01.ppm",
                                                        "z_0003_00_00.ppm", "z_0003_00_01.ppm"}));
    EXPECT_EQ(text_lines_with(r.err, "NOTICE\tzoom"),
              (std::vector<std::string>{"NOTICE\tzoom    2/4", "NOTICE\tzoom    4/4"}));
    ppm_file p = ppm_read(dir + "/z_0003_00_01.ppm");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.meta("zoom.frame"), "3");
    EXPECT_EQ(p.meta("zoom.radius"), "1.6000000000000000e+01");
    EXPECT_EQ(p.meta("tiling.radius"), "1.6000000000000000e+01");
    EXPECT_EQ(p.meta("tiling.col"), "1");
    // Half a tile (16 * 64/36 of the plane) right of the zoom's centre.
    EXPECT_NEAR(std::strtod(p.meta("view.real").c_str(), nullptr), -0.743644786 + 16.0 * 64 / 36, 1e-12);
  }
}

struct option_case {
  std::vector<std::string> args;
  std::string err;
};

const std::string kQueueNeeds =
    "FATAL\t--queue: needs --output and --one-shot, --tile or --zoom, and takes the pieces from "
    "standard input instead of --tiles, --frames, --jobs, --join or --list-pieces\n";

// Option errors are found before anything starts.
TEST(pieces, option_errors) {
  const std::string tiling = "WARN\ttiling with --no-glitch is prone to seams at tile boundaries\n";
  const std::string parse = "FATAL\tcouldn't parse command line\n";
  const std::string list = " (indexes from 0, such as 3 or 0-7 or 0-3,8): ";
  const option_case cases[] = {
      {{"--tile", "2", "--tiles", "x"}, "FATAL\t--tiles: invalid list" + list + "x\n" + parse},
      {{"--tile", "2", "--tiles", "3-1"}, "FATAL\t--tiles: invalid list" + list + "3-1\n" + parse},
      {{"--zoom", "2", "--frames", "1,"}, "FATAL\t--frames: invalid list" + list + "1,\n" + parse},
      {{"--tile", "2", "--tiles", "2,4"},
       tiling + "FATAL\t--tiles: there is no tile 4 in a 2x2 tiling (tiles count from 0)\n"},
      {{"--zoom", "3", "--frames", "0-3"},
       "FATAL\t--frames: there is no frame 3 in a run of 3 frames (frames count from 0)\n"},
      {{"--tiles", "0"}, "FATAL\t--tiles and --frames choose images of --one-shot, --tile and --zoom\n"},
      {{"--tile", "2", "--jobs", "2"},
       tiling + "FATAL\t--jobs: only with --one-shot (scripts/farm.sh runs the tiles and frames of "
                "--tile and --zoom in parallel)\n"},
      {{"--one-shot", "--jobs", "-1"},
       "FATAL\t--jobs: expected a number of jobs from 0 (one per core) to 4096: -1\n" + parse},
      {{"--one-shot", "--jobs", "2x"},
       "FATAL\t--jobs: not a whole number: 2x\n" + parse},
      {{"--tile", "2", "--join"}, tiling + "FATAL\t--join: needs --tile and --output\n"},
      {{"--tile", "2", "--output", "p", "--join", "--tiles", "1"},
       tiling + "FATAL\t--join: joins whole frames; choose them with --frames, not --tiles\n"},
      {{"--one-shot", "--list-pieces"}, "FATAL\t--list-pieces: needs --output\n"},
      {{"--one-shot", "--output", ""}, "FATAL\t--output: name expected\n" + parse},
      {{"--tile", "2", "--queue"}, tiling + kQueueNeeds},
      {{"--tile", "2", "--output", "p", "--queue", "--tiles", "1"}, tiling + kQueueNeeds},
      {{"--one-shot", "--output", "p", "--queue", "--jobs", "2"}, kQueueNeeds},
  };
  for (const option_case &c : cases) {
    cli_result r = run_without_display(cli_programs()[0], c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Tiles of a 4 x 4 grid, joined, make the one-shot render of the whole view
// at the full size (up to the seams' tolerance), with the whole view's
// metadata; the joined image loads back as that view.
TEST(pieces, joined_tiles_equal_the_one_shot_and_load_back) {
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir(), whole_dir = cli_temp_dir(), again = cli_temp_dir();
    const std::vector<std::string> tiles =
        with({"--tile", "4", "--size", "80x45", "--output", dir + "/p"}, kDetail);
    ASSERT_EQ(cli_run(program, tiles).status, 0);
    // A missing tile stops the join of its frame and nothing is written.
    std::string moved = dir + "/p_0000_02_01.ppm";
    ASSERT_EQ(rename(moved.c_str(), (moved + ".away").c_str()), 0);
    cli_result r = run_without_display(program, with(tiles, {"--join"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text_lines_with(r.err, "ERROR\t"),
              (std::vector<std::string>{"ERROR\tcan't join frame 0: " + moved + " is missing",
                                        "ERROR\t1 frame could not be joined"}));
    ASSERT_EQ(rename((moved + ".away").c_str(), moved.c_str()), 0);
    ASSERT_EQ(dir_files(dir).size(), 16u);

    r = run_without_display(program, with(tiles, {"--join"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_lines_with(r.err, "NOTICE\t"),
              std::vector<std::string>{"NOTICE\tsaved: " + dir + "/p_0000.ppm"});
    cli_result one = cli_run(program, with({"--one-shot", "--size", "320x180"}, kDetail), whole_dir);
    ASSERT_EQ(one.status, 0) << one.err;
    ppm_file joined = ppm_read(dir + "/p_0000.ppm"), whole = ppm_read(whole_dir + "/" + dir_files(whole_dir)[0]);
    ASSERT_EQ(joined.error, "");
    ASSERT_EQ(whole.error, "");
    ASSERT_EQ(joined.width, 320);
    ASSERT_EQ(joined.height, 180);
    int bad = 0;
    double mean = 0;
    image_difference(whole.pixels, joined.pixels, 8, &bad, &mean);
    EXPECT_LE(bad, 320 * 180 / 100) << program << ": pixels differing by more than 8";
    // The whole view, its size and the grid; no single tile's position.
    EXPECT_EQ(joined.comments[0], whole.comments[0]);
    for (const char *key : {"view.real", "view.imag", "view.radius", "view.aspect", "image.width",
                            "image.height", "image.pixels", "calc.pixelspacing", "calc.fp"})
      EXPECT_EQ(joined.meta(key), whole.meta(key)) << key;
    EXPECT_EQ(joined.meta("tiling"), "yes");
    EXPECT_EQ(joined.meta("tiling.cols"), "4");
    EXPECT_EQ(joined.meta("tiling.rows"), "4");
    EXPECT_EQ(joined.meta("tiling.real"), whole.meta("view.real"));
    EXPECT_FALSE(joined.has("tiling.col"));
    EXPECT_FALSE(joined.has("tiling.row"));
    // The statistics are those of the whole picture.
    EXPECT_NEAR(std::strtod(joined.meta("stats.exterior").c_str(), nullptr),
                std::strtod(whole.meta("stats.exterior").c_str(), nullptr), 0.1);
    EXPECT_NEAR(std::strtod(joined.meta("stats.exterior").c_str(), nullptr) +
                    std::strtod(joined.meta("stats.interior").c_str(), nullptr), 100.0, 1e-3);

    // Loaded back, the joined image is its view again.
    cli_result back = cli_run(program, {"--one-shot", "--size", "160x90", dir + "/p_0000.ppm"}, again);
    ASSERT_EQ(back.status, 0) << back.err;
    ppm_file loaded = ppm_read(again + "/" + dir_files(again)[0]);
    for (const char *key : {"view.real", "view.imag", "view.radius"})
      EXPECT_NEAR(std::strtod(loaded.meta(key).c_str(), nullptr),
                  std::strtod(joined.meta(key).c_str(), nullptr), 1e-15) << key;

    // Joining again finds the image done.
    r = run_without_display(program, with(tiles, {"--join"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text_lines_with(r.err, "NOTICE\t"),
              std::vector<std::string>{"NOTICE\tskipped, already complete: " + dir + "/p_0000.ppm"});
  }
}

// The record of a piece in a queue: "FRAME TILE", spaces up to 31 bytes, a
// newline.
std::string queue_record(const std::string &piece) {
  std::string r = piece;
  r.resize(31, ' ');
  return r + "\n";
}

// Two workers reading one pipe share its pieces out between them: every
// piece of a 3x3 tiling is rendered exactly once, by one worker or the
// other, each as the image the whole run makes of it.
TEST(pieces, workers_share_one_queue) {
  const std::string program = cli_programs()[0];
  std::string dir = cli_temp_dir(), whole = cli_temp_dir();
  const std::vector<std::string> tiles = with({"--tile", "3", "--size", "48x27"}, kDetail);
  std::string records;
  for (int k = 0; k < 9; ++k) records += queue_record("0 " + std::to_string(k));
  std::string command = program;
  for (const std::string &a : with(tiles, {"--output", dir + "/p", "--queue"})) command += " '" + a + "'";
  // Asynchronous commands of a script read /dev/null unless told otherwise;
  // both read the one pipe on descriptor 3.
  cli_result r = cli_run("/bin/sh", {"-c", "printf '" + records + "' | { " + command + " <&3 > " + dir +
                                               "/out1 & " + command + " <&3 > " + dir +
                                               "/out2 & wait; } 3<&0"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = text_lines(cli_read_file(dir + "/out1"));
  for (const std::string &l : text_lines(cli_read_file(dir + "/out2"))) lines.push_back(l);
  EXPECT_EQ(lines.size(), 9u) << r.err;
  std::vector<std::string> files = dir_files(dir);
  std::vector<std::string> expected{"out1", "out2"};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      expected.push_back("p_0000_0" + std::to_string(row) + "_0" + std::to_string(col) + ".ppm");
  std::sort(files.begin(), files.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected) << r.err;
  ASSERT_EQ(cli_run(program, with(tiles, {"--output", whole + "/p"})).status, 0);
  for (const std::string &f : expected)
    if (f.compare(0, 2, "p_") == 0) {
      ppm_file a = ppm_read(dir + "/" + f), b = ppm_read(whole + "/" + f);
      ASSERT_EQ(a.error, "") << f;
      EXPECT_EQ(a.comments, b.comments) << f;
      EXPECT_EQ(a.pixels, b.pixels) << f;
    }
}

// Pieces of a tiled zoom come in any order, frames out of order and back:
// each is the image the whole run makes of that frame and tile.
TEST(pieces, queued_zoom_pieces_in_any_order) {
  const std::string program = cli_programs()[0];
  std::string dir = cli_temp_dir(), whole = cli_temp_dir();
  const std::vector<std::string> zoom = with({"--zoom", "3", "--tile", "2", "--size", "32x18"}, kDetail);
  std::string input = dir + "/queue";
  FILE *f = fopen(input.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string text = queue_record("2 1") + queue_record("0 3") + queue_record("2 0");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  std::string command = program;
  for (const std::string &a : with(zoom, {"--output", dir + "/p", "--queue"})) command += " '" + a + "'";
  cli_result r = cli_run("/bin/sh", {"-c", command + " < " + input});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text_lines(r.out).size(), 3u);
  ASSERT_EQ(cli_run(program, with(zoom, {"--output", whole + "/p"})).status, 0);
  for (const char *name : {"p_0002_00_01.ppm", "p_0000_01_01.ppm", "p_0002_00_00.ppm"}) {
    ppm_file a = ppm_read(dir + "/" + name), b = ppm_read(whole + "/" + name);
    ASSERT_EQ(a.error, "") << name;
    EXPECT_EQ(a.comments, b.comments) << name;
    EXPECT_EQ(a.pixels, b.pixels) << name;
  }
  EXPECT_EQ(dir_files(dir).size(), 4u);
}

// A record that is not a piece of the run fails the worker after the
// pieces before it, which are saved; a tile or frame beyond the run, a
// record cut short and text that is no record are all refused.
TEST(pieces, a_bad_queue_record_fails_the_worker) {
  const std::string program = cli_programs()[0];
  const std::string bad =
      "ERROR\t--queue: not a piece of this run (records are \"FRAME TILE\" in 32 bytes)\n";
  const std::string records[] = {queue_record("0 4"), queue_record("1 0"), queue_record("0 1 2"),
                                 queue_record("0 x"), "0 1\n", queue_record("-1 0")};
  for (const std::string &record : records) {
    SCOPED_TRACE(record);
    std::string dir = cli_temp_dir();
    std::string input = dir + "/queue";
    FILE *f = fopen(input.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string text = queue_record("0 3") + record + queue_record("0 0");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    std::string command = program;
    for (const std::string &a :
         with({"--tile", "2", "--size", "32x18", "--output", dir + "/p", "--queue"}, kDetail))
      command += " '" + a + "'";
    cli_result r = cli_run("/bin/sh", {"-c", command + " < " + input});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR\t1 image could not be saved\n"), std::string::npos) << r.err;
    std::vector<std::string> files = dir_files(dir);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"p_0000_01_01.ppm", "queue"}));
  }
}

struct jobs_case {
  std::vector<std::string> args;
  std::string method;
};

// A one-shot render in parallel processes writes the single file, with the
// name, metadata keys and result line, of a one-process render of the same
// view, and its pixels agree up to the seams; nothing else is left behind.
TEST(pieces, one_shot_in_parallel_jobs_is_the_one_process_render) {
  const jobs_case cases[] = {
      {with({"--size", "320x180", "--jobs", "3"}, kDetail), "fp32"},
      {with({"--size", "320x180", "--jobs", "0"}, kDetail), "fp32"},
      // Perturbation: the pieces' references and glitches add up.
      {{"--size", "128x72", "--jobs", "2", "--view", "-0.743643887037151", "0.131825904205330", "1e-14"}, "fpxx"},
  };
  for (const jobs_case &c : cases)
    for (const std::string &program : cli_programs()) {
      SCOPED_TRACE(program + " " + c.args[3]);
      std::string dir = cli_temp_dir(), one_dir = cli_temp_dir();
      cli_result r = cli_run(program, with({"--one-shot"}, c.args), dir);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> args = c.args;
      args.erase(args.begin() + 2, args.begin() + 4);  // without --jobs N
      cli_result one = cli_run(program, with({"--one-shot"}, args), one_dir);
      ASSERT_EQ(one.status, 0) << one.err;
      // dir_files lists hidden names too: the pieces' directory is gone.
      std::vector<std::string> files = dir_files(dir), one_files = dir_files(one_dir);
      ASSERT_EQ(files.size(), 1u) << r.err;
      ASSERT_EQ(one_files.size(), 1u);
      EXPECT_TRUE(std::regex_match(files[0], std::regex("vastelorbium_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_0000_00_00\\.ppm")))
          << files[0];
      EXPECT_EQ(text_lines_with(r.err, "NOTICE\t"), std::vector<std::string>{"NOTICE\tsaved: " + files[0]});

      std::vector<std::string> out = text_lines(r.out), one_out = text_lines(one.out);
      ASSERT_EQ(out.size(), 1u) << r.out;
      ASSERT_EQ(one_out.size(), 1u);
      std::vector<std::string> f = result_fields(out[0]), g = result_fields(one_out[0]);
      ASSERT_EQ(f.size(), 8u) << out[0];
      ASSERT_EQ(g.size(), 8u);
      EXPECT_EQ(f[0], g[0]);
      EXPECT_EQ(f[1], g[1]) << out[0] << " / " << one_out[0];
      EXPECT_EQ(f[2], c.method);
      EXPECT_EQ(f[2], g[2]);
      EXPECT_NEAR(std::strtod(f[4].c_str(), nullptr), std::strtod(g[4].c_str(), nullptr), 0.2);
      if (c.method == "fpxx") {
        EXPECT_GE(std::atoi(f[7].c_str()), 1);
      }

      ppm_file p = ppm_read(dir + "/" + files[0]), q = ppm_read(one_dir + "/" + one_files[0]);
      ASSERT_EQ(p.error, "");
      ASSERT_EQ(q.error, "");
      ASSERT_EQ(p.comments.size(), q.comments.size());
      for (size_t k = 0; k < p.comments.size(); ++k) {
        // Same keys in the same order; equal values but for the statistics.
        std::string key = p.comments[k].substr(0, p.comments[k].find(' ', 2));
        EXPECT_EQ(key, q.comments[k].substr(0, q.comments[k].find(' ', 2)));
        if (key.compare(0, 8, "# stats.") != 0 && key != "# calc.perturb.refcount") {
          EXPECT_EQ(p.comments[k], q.comments[k]);
        }
      }
      EXPECT_EQ(p.meta("tiling"), "no");
      EXPECT_EQ(p.meta("stats.exterior"), f[4]);
      if (c.method == "fpxx") {
        EXPECT_EQ(p.meta("calc.perturb.refcount"), f[7]);
      }
      int bad = 0;
      double mean = 0;
      image_difference(p.pixels, q.pixels, 8, &bad, &mean);
      EXPECT_LE(bad, p.width * p.height / 100);
    }
}

// The workers of a pool render without any display, in contexts of no
// window system, the very pixels that windows of one give: a render with no
// display, in the context a worker makes, writes the image of a window byte
// for byte, the debug build with no OpenGL error on the way; and a pool with no
// display joins the same file as a pool whose workers had to open windows.
TEST(pieces, workers_render_headless_the_pixels_of_a_window) {
  const std::vector<std::string> views[] = {
      kDetail, {"--view", "-0.743643887037151", "0.131825904205330", "1e-14"}};
  for (const std::vector<std::string> &view : views)
    for (const std::string &program : cli_programs()) {
      SCOPED_TRACE(program + " " + view[3]);
      std::string dir = cli_temp_dir();
      const std::vector<std::string> shot = with({"--one-shot", "--size", "128x72"}, view);
      cli_result headless = run_without_display(program, with(shot, {"--output", dir + "/headless"}));
      ASSERT_EQ(headless.status, 0) << headless.err;
      EXPECT_EQ(headless.err.find("OpenGL error"), std::string::npos) << headless.err;
      cli_result window = cli_run(program, with(shot, {"--output", dir + "/window"}));
      ASSERT_EQ(window.status, 0) << window.err;
      EXPECT_EQ(headless.out, window.out);
      std::string a = cli_read_file(dir + "/headless_0000_00_00.ppm");
      EXPECT_GT(a.size(), 128u * 72 * 3);
      EXPECT_TRUE(a == cli_read_file(dir + "/window_0000_00_00.ppm"));

      cli_result pool = run_without_display(program, with(shot, {"--jobs", "3", "--output", dir + "/pool"}));
      ASSERT_EQ(pool.status, 0) << pool.err;
      cli_result windows = cli_run(program, with(shot, {"--jobs", "3", "--output", dir + "/windows"}), "", {kNoEgl});
      ASSERT_EQ(windows.status, 0) << windows.err;
      EXPECT_EQ(pool.out, windows.out);
      std::string b = cli_read_file(dir + "/pool_0000_00_00.ppm");
      EXPECT_GT(b.size(), 128u * 72 * 3);
      EXPECT_TRUE(b == cli_read_file(dir + "/windows_0000_00_00.ppm"));
    }
}

// With --output the parallel one-shot has the predictable name, and a rerun
// finds it done.
TEST(pieces, parallel_one_shot_resumes_like_any_piece) {
  const std::string program = cli_programs()[0];
  std::string dir = cli_temp_dir();
  const std::vector<std::string> args =
      with({"--one-shot", "--jobs", "2", "--size", "128x72", "--output", dir + "/shot"}, kDetail);
  cli_result r = cli_run(program, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_files(dir), std::vector<std::string>{"shot_0000_00_00.ppm"});
  file_id id = id_of(dir + "/shot_0000_00_00.ppm");
  r = cli_run(program, args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "NOTICE\tskipped, already complete: " + dir + "/shot_0000_00_00.ppm\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(id_of(dir + "/shot_0000_00_00.ppm") == id);
}

// Stopping a parallel one-shot (Ctrl-C, a farm stopping its jobs) stops its
// pieces too and leaves nothing behind: no pieces, no partial image.
TEST(pieces, a_stopped_parallel_one_shot_leaves_nothing) {
  const std::string program = cli_programs()[0];
  std::string dir = cli_temp_dir();
  cli_child child;
  ASSERT_TRUE(child.start(program, with({"--one-shot", "--jobs", "2", "--size", "160x90"}, kSlow), dir, {}));
  // Waits until the pieces are under way: their directory and their logs.
  bool started = false;
  for (int k = 0; k < 3000 && !started; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const std::string &n : dir_files(dir))
      if (n.compare(0, 19, ".vastelorbium-jobs-") == 0 && dir_files(dir + "/" + n).size() >= 4) started = true;
  }
  ASSERT_TRUE(started) << child.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait_exit(60), 128 + SIGTERM) << child.err();
  EXPECT_EQ(dir_files(dir), std::vector<std::string>{});
  EXPECT_EQ(child.out(), "");
  // The workers it stops end by its signal: that is no failure of theirs.
  EXPECT_EQ(child.err().find("of the parallel render failed"), std::string::npos) << child.err();
}

// A view that keeps three workers busy for tens of seconds (beside a
// period-8007 minibrot, with one reference per pass): far longer than a
// test takes to act on them while all of them still run.
const std::vector<std::string> kLong = {
    "--view", "-0.74364388703715870475219150611477977821525620794818128981688390241",
    "0.13182590420531197049313205638514067897295227932891896620912767634", "4e-32",
    "--no-bla", "--no-rebase"};

// The processes a process started, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::string p = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::string text = cli_read_file(p);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) children.push_back((pid_t) std::atol(text.substr(at, end - at).c_str()));
    at = end + 1;
  }
  return children;
}

// True when /proc lists the children of a process.
static bool kernel_lists_children() {
  std::string own = std::to_string(getpid());
  return access(("/proc/" + own + "/task/" + own + "/children").c_str(), F_OK) == 0;
}

// Starts a parallel one-shot of `view` with three workers in `dir` and
// returns the workers once all three run and have had a moment to begin
// (fewer when they did not all start).
static std::vector<pid_t> start_pool(cli_child &child, const std::string &program,
                                     const std::vector<std::string> &view, const std::string &dir,
                                     const std::vector<std::string> &extra = {}) {
  std::vector<pid_t> workers;
  if (!child.start(program, with(with({"--one-shot", "--jobs", "3", "--size", "160x90"}, view), extra),
                   dir, {}))
    return workers;
  for (int k = 0; k < 3000 && workers.size() < 3; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    workers = children_of(child.pid);
  }
  if (workers.size() == 3) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return workers;
}

// A worker that fails fails the whole render with its reasons, and leaves
// no image and no pieces: whether it cannot start (no display, and no EGL
// to render without one) or dies while the others go on.
TEST(pieces, a_failed_worker_fails_the_parallel_one_shot) {
  const std::string program = cli_programs()[0];
  {
    std::string dir = cli_temp_dir();
    cli_result r = run_without_display(program, {"--one-shot", "--jobs", "2", "--size", "64x36"}, dir,
                                       {kNoEgl});
    EXPECT_EQ(r.status, 1);
    // Whichever worker the run heard from first.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^ERROR\tworker [01] of the parallel render failed "
                                                    "\\(exit status 1\\)\n")))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("\nERROR\tworker [01]: couldn't initialize glfw\n")))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir_files(dir), std::vector<std::string>{});
  }
  if (!kernel_lists_children()) GTEST_SKIP() << "this kernel does not list a process's children";
  std::string dir = cli_temp_dir();
  cli_child child;
  std::vector<pid_t> workers = start_pool(child, program, kLong, dir);
  ASSERT_EQ(workers.size(), 3u) << child.err();
  kill(workers[1], SIGKILL);
  EXPECT_EQ(child.wait_exit(60), 1) << child.err();
  EXPECT_NE(child.err().find(" of the parallel render failed (signal 9)\n"), std::string::npos) << child.err();
  EXPECT_EQ(child.out(), "");
  EXPECT_EQ(dir_files(dir), std::vector<std::string>{});
}

// What each open descriptor of process `pid` points at, from /proc.
static std::map<int, std::string> open_files(pid_t pid) {
  std::map<int, std::string> files;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[4096];
      ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n > 0) files[std::atoi(e->d_name)] = std::string(target, (size_t) n);
    }
    closedir(d);
  }
  return files;
}

// A worker holds the queue on its input and the pipe of the reports on
// descriptor 3, once, whatever the image's format; and nothing the parent
// keeps for itself: not the reports' reading end, the watch on the pieces,
// nor the image being joined. A worker holding the reports' reading end
// would keep the pipe from ever ending for the parent.
TEST(pieces, workers_hold_only_their_own_descriptors) {
  const std::string program = cli_programs()[0];
  if (!kernel_lists_children()) GTEST_SKIP() << "this kernel does not list a process's children";
  for (const char *format : {"ppm", "png"}) {
    SCOPED_TRACE(format);
    std::string dir = cli_temp_dir();
    cli_child child;
    std::vector<pid_t> workers = start_pool(child, program, kLong, dir, {"--format", format});
    ASSERT_EQ(workers.size(), 3u) << child.err();
    std::map<int, std::string> parent = open_files(child.pid);
    for (pid_t worker : workers) {
      std::map<int, std::string> files = open_files(worker);
      ASSERT_EQ(files.count(0), 1u);
      ASSERT_EQ(files.count(3), 1u) << "worker " << worker << " has nothing to report on";
      const std::string report = files[3];
      EXPECT_EQ(report.compare(0, 5, "pipe:"), 0) << report;
      EXPECT_EQ(files[0].compare(0, 5, "pipe:"), 0) << files[0];
      EXPECT_NE(files[0], report);
      bool parent_reads = false;
      for (const auto &[fd, target] : parent) {
        if (fd <= 2) continue;
        parent_reads = parent_reads || target == report;
        bool own = target == report || target == "anon_inode:inotify" ||
                   target.find("/.vastelorbium-jobs-") != std::string::npos;
        if (!own) continue;
        int held = 0;
        for (const auto &[wfd, wtarget] : files) held += wtarget == target;
        EXPECT_EQ(held, target == report ? 1 : 0) << "worker " << worker << " holds " << target;
      }
      EXPECT_TRUE(parent_reads) << "the parent does not hold " << report;
    }
    kill(child.pid, SIGTERM);
    EXPECT_EQ(child.wait_exit(60), 128 + SIGTERM) << child.err();
  }
}

// A piece that turns up under its name but is not the piece (here, a file
// put there by hand) makes the image impossible: the pool stops as soon as
// the piece is seen, rather than render on until a worker comes to write
// that piece (the corner, handed out last) and finds its name taken.
TEST(pieces, a_bad_piece_stops_the_parallel_one_shot_at_once) {
  const std::string program = cli_programs()[0];
  if (!kernel_lists_children()) GTEST_SKIP() << "this kernel does not list a process's children";
  std::string dir = cli_temp_dir();
  cli_child child;
  std::vector<pid_t> workers = start_pool(child, program, kLong, dir);
  ASSERT_EQ(workers.size(), 3u) << child.err();
  std::vector<std::string> files = dir_files(dir);
  ASSERT_EQ(files.size(), 1u);
  const std::string pieces = dir + "/" + files[0];
  std::ofstream(pieces + "/bad.tmp") << "P6\n1 1\n255\nabc";
  ASSERT_EQ(rename((pieces + "/bad.tmp").c_str(), (pieces + "/piece_0000_00_00.ppm").c_str()), 0);
  EXPECT_EQ(child.wait_exit(60), 1) << child.err();
  // The pieces' directory, as the run names it (relative to where it runs).
  EXPECT_NE(child.err().find("ERROR\tcan't join frame 0: ./" + files[0] +
                             "/piece_0000_00_00.ppm is not a complete image of its tile\n"),
            std::string::npos)
      << child.err();
  // Stopped by the pool, not failed on the name taken.
  EXPECT_EQ(child.err().find("of the parallel render failed"), std::string::npos) << child.err();
  EXPECT_EQ(child.out(), "");
  EXPECT_EQ(dir_files(dir), std::vector<std::string>{});
}

// True when process `pid` has ended: gone, or a zombie nobody has reaped.
static bool process_ended(pid_t pid) {
  std::string stat = cli_read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// A parent killed outright cannot stop its workers; they stop themselves
// instead of rendering on for nobody. Nor can it clear away its pieces and
// its output under way: the next parallel render in the same directory
// does, and leaves alone what runs still going have there.
TEST(pieces, workers_end_with_their_killed_parent) {
  const std::string program = cli_programs()[0];
  if (!kernel_lists_children()) GTEST_SKIP() << "this kernel does not list a process's children";
  std::string dir = cli_temp_dir();
  cli_child child;
  std::vector<pid_t> workers = start_pool(child, program, kLong, dir);
  ASSERT_EQ(workers.size(), 3u) << child.err();
  kill(child.pid, SIGKILL);
  EXPECT_EQ(child.wait_exit(60), 128 + SIGKILL);
  for (pid_t worker : workers) {
    bool ended = false;
    for (int k = 0; k < 1000 && !ended; ++k) {
      ended = process_ended(worker);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "worker " << worker << " still runs";
    if (!ended) kill(worker, SIGKILL);
  }
  std::vector<std::string> left = dir_files(dir);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].compare(0, 19, ".vastelorbium-jobs-"), 0) << left[0];
  // A directory named as this machine's runs name theirs, of a run that
  // still goes (this test's own process).
  std::string running = left[0].substr(0, left[0].rfind('-', left[0].rfind('-') - 1) + 1) +
                        std::to_string((long) getpid()) + "-AbCdEf";
  ASSERT_EQ(mkdir((dir + "/" + running).c_str(), 0700), 0);
  std::ofstream(dir + "/" + running + "/piece_0000_00_00.ppm") << "P6\n";
  cli_result r = run_without_display(program, with({"--one-shot", "--jobs", "2", "--size", "64x36",
                                                    "--output", dir + "/after"},
                                                   kDetail));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_files(dir), (std::vector<std::string>{running, "after_0000_00_00.ppm"}));
  EXPECT_EQ(dir_files(dir + "/" + running), std::vector<std::string>{"piece_0000_00_00.ppm"});
}

// --format png: a join and a parallel one-shot write the PNG of the same
// pixels and metadata as their PPM, from PPM pieces.
TEST(pieces, joined_and_parallel_images_in_png) {
  const std::string program = cli_programs()[0];
  std::string dir = cli_temp_dir(), jobs_dir = cli_temp_dir(), one_dir = cli_temp_dir();
  const std::vector<std::string> tiles = with({"--tile", "2", "--size", "64x36", "--output", dir + "/p"}, kDetail);
  ASSERT_EQ(cli_run(program, tiles).status, 0);
  cli_result r = run_without_display(program, with(tiles, {"--join"}));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_without_display(program, with(tiles, {"--join", "--format", "png"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text_lines_with(r.err, "NOTICE\t"), std::vector<std::string>{"NOTICE\tsaved: " + dir + "/p_0000.png"});
  ppm_file ppm = ppm_read(dir + "/p_0000.ppm");
  png_file png = png_read(dir + "/p_0000.png");
  ASSERT_EQ(ppm.error, "");
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.width, 128);
  EXPECT_EQ(png.height, 72);
  EXPECT_EQ(png.pixels, ppm.pixels);
  EXPECT_EQ("# vastelorbium " + png.text("Title"), ppm.comments[0]);
  EXPECT_EQ(png.text("tiling.cols"), "2");
  EXPECT_EQ(png.text("image.width"), "128");
  // Joined again: the PNG is found complete.
  r = run_without_display(program, with(tiles, {"--join", "--format", "png"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(text_lines_with(r.err, "NOTICE\t"),
            std::vector<std::string>{"NOTICE\tskipped, already complete: " + dir + "/p_0000.png"});

  const std::vector<std::string> shot = with({"--one-shot", "--size", "128x72", "--format", "png"}, kDetail);
  r = cli_run(program, with(shot, {"--jobs", "2"}), jobs_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  cli_result one = cli_run(program, shot, one_dir);
  ASSERT_EQ(one.status, 0) << one.err;
  std::vector<std::string> files = dir_files(jobs_dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".png");
  png_file a = png_read(jobs_dir + "/" + files[0]), b = png_read(one_dir + "/" + dir_files(one_dir)[0]);
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(a.text("Title"), b.text("Title"));
  EXPECT_EQ(a.text("tiling"), "no");
  int bad = 0;
  double mean = 0;
  image_difference(a.pixels, b.pixels, 8, &bad, &mean);
  EXPECT_LE(bad, 128 * 72 / 100);
}

}  // namespace
