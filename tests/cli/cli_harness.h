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

// The environment of the test process with the entries of `env`
// ("NAME=value" strings) replacing those of the same name.
inline std::vector<std::string> cli_environment(const std::vector<std::string> &env) {
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string &x : env)
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) envs.push_back(entry);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  return envs;
}

// Starts `program` with `args` in directory `cwd` (empty: the current one),
// with `env` added to the environment, standard output and error into the
// open files `out_fd` and `err_fd` (which stay open here) and standard input
// from /dev/null. Returns the child's process id, or -1.
inline pid_t cli_spawn(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, const std::vector<std::string> &env, int out_fd,
                       int err_fd) {
  std::vector<std::string> envs = cli_environment(env);
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (std::string &e : envs) envp.push_back(&e[0]);
  envp.push_back(nullptr);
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
  return pid;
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
  cli_result r;
  pid_t pid = cli_spawn(program, args, cwd, env, out_fd, err_fd);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  r.status = pid <= 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
