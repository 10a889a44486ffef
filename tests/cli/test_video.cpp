// scripts/video.sh end to end: a zoom sequence rendered as keyframes and
// encoded as an MP4 whose frames zoom smoothly from keyframe to keyframe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ppm_file.h"
#include "x_session.h"

namespace {

// Mean absolute difference of two grey frames.
double frame_difference(const std::string &a, const std::string &b) {
  double sum = 0;
  for (size_t k = 0; k < a.size(); ++k) sum += std::abs((int) (unsigned char) a[k] - (int) (unsigned char) b[k]);
  return sum / a.size();
}

TEST(video, zoom_sequence_becomes_a_smooth_mp4) {
  const std::string ffmpeg = x_find_program("ffmpeg"), ffprobe = x_find_program("ffprobe");
  if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string dir = cli_temp_dir(), keys = dir + "/keys";
  const int fps = 6;
  // Start radius 0.016 down to 0.002: keyframes at 0.016, 0.008, 0.004, 0.002.
  cli_result r = cli_run(std::string(VASTELORBIUM_SOURCE_DIR) + "/scripts/video.sh",
                         {"--program", VASTELORBIUM_RELEASE_BIN, "--size", "96x54", "--fps",
                          std::to_string(fps), "--keep", keys, dir + "/zoom.mp4", "--view",
                          "-0.743644786", "0.1318252536", "0.002", "--zoom-start", "0.016"},
                         dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("video written to " + dir + "/zoom.mp4: 4 keyframes, 24 frames at 6 per second"),
            std::string::npos)
      << r.out;
  // Keyframes at twice the video's size, the last one the view itself.
  std::vector<std::string> files = dir_files(keys);
  ASSERT_EQ(files.size(), 4u);
  cli_result probe = cli_run(ffprobe, {"-v", "error", "-select_streams", "v", "-count_frames",
                                       "-show_entries", "stream=width,height,nb_read_frames", "-of",
                                       "csv=p=0", dir + "/zoom.mp4"});
  EXPECT_EQ(probe.out, "96,54,24\n") << probe.err;

  cli_result raw = cli_run(ffmpeg, {"-v", "error", "-i", dir + "/zoom.mp4", "-f", "rawvideo",
                                    "-pix_fmt", "gray", "-"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  const size_t n = 96 * 54;
  ASSERT_EQ(raw.out.size(), 24 * n);
  std::vector<double> d;
  for (size_t k = 0; k + 1 < 24; ++k)
    d.push_back(frame_difference(raw.out.substr(k * n, n), raw.out.substr((k + 1) * n, n)));
  // The picture moves at every step of the zoom, and the step from one
  // keyframe to the next is no larger than its neighbours: no jump.
  for (size_t k = 0; k < 18; ++k) EXPECT_GT(d[k], 0.5) << "frame " << k << " does not move";
  for (size_t b : {5u, 11u}) {
    EXPECT_LT(d[b], 1.6 * std::max(d[b - 1], d[b + 1]) + 2) << "a jump at keyframe " << (b + 1) / fps;
  }
  // The last keyframe is held still.
  for (size_t k = 18; k < 23; ++k) EXPECT_LT(d[k], 0.5) << k;
}

TEST(video, refuses_odd_sizes_and_missing_output) {
  const std::string script = std::string(VASTELORBIUM_SOURCE_DIR) + "/scripts/video.sh";
  cli_result r = cli_run(script, {"--size", "95x54", "out.mp4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--size must be positive and even"), std::string::npos) << r.err;
  r = cli_run(script, {});
  EXPECT_EQ(r.status, 1);
}

}  // namespace
