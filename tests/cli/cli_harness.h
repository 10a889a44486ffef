// Runs a built program as a child process and captures what it printed, so
// the command-line tests can check exact messages, output and exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

struct cli_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Reads a whole file; empty when it does not exist.
inline std::string cli_read_file(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Runs `program` with `args` in directory `cwd` (empty: the current one),
// with `env` added to the environment ("NAME=value" strings).
inline cli_result cli_run(const std::string &program, const std::vector<std::string> &args,
                          const std::string &cwd = "",
                          const std::vector<std::string> &env = {}) {
  char out_path[] = "/tmp/cli_outXXXXXX";
  char err_path[] = "/tmp/cli_errXXXXXX";
  int out_fd = mkstemp(out_path);
  int err_fd = mkstemp(err_path);
  // Entries of `env` replace inherited ones of the same name.
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string &x : env)
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) envs.push_back(entry);
  }
  for (const std::string &e : env) envs.push_back(e);
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (std::string &e : envs) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  cli_result r;
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(out_fd);
  close(err_fd);
  r.out = cli_read_file(out_path);
  r.err = cli_read_file(err_path);
  unlink(out_path);
  unlink(err_path);
  return r;
}

// A fresh empty directory for the files one run writes.
inline std::string cli_temp_dir() {
  char path[] = "/tmp/vastelorbium_cliXXXXXX";
  return mkdtemp(path);
}

// The programs under test: release and debug builds of the same sources.
inline const std::vector<std::string> &cli_programs() {
  static const std::vector<std::string> programs{VASTELORBIUM_RELEASE_BIN, VASTELORBIUM_DEBUG_BIN};
  return programs;
}
