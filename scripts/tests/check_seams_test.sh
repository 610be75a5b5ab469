#!/usr/bin/env bash
# Runs scripts/check-seams as a child process on a small fake source root
# made for one case, and checks what it answers: a planted call past the
# seam fails the check with its file and line printed; member calls,
# comments, strings, the standard streams and the allowed places pass.
#
# Usage: scripts/tests/check_seams_test.sh CASE
#   CASE: descriptors | change_events | signals | access | walks | removals | desktop | allowed
set -euo pipefail

check="$(cd "$(dirname "$0")/.." && pwd)/check-seams"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT

# plant FILE LINE...: writes the lines as FILE below the fake root.
plant() {
  local file="$root/$1"
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

fail() {
  echo "check_seams_test: $*" >&2
  printf '%s\n' "$output" >&2
  exit 1
}

run_check() {
  set +e
  output="$("$check" "$root" 2>&1)"
  status=$?
  set -e
}

# expect_refused FILE:LINE: the check fails and names exactly that line
# among the module's sources.
expect_refused() {
  run_check
  [ "$status" -eq 1 ] || fail "expected exit 1, got $status"
  local hits
  hits="$(grep -E '^[^ ]+:[0-9]+:' <<<"$output" | cut -d: -f1,2)"
  [ "$hits" = "$1" ] || fail "expected only $1 to be refused, got: ${hits:-nothing}"
}

expect_passed() {
  run_check
  [ "$status" -eq 0 ] || fail "expected exit 0, got $status"
}

# Every refusing case plants its offence on line 4, after three lines that
# look alike but are allowed.
case "${1:-}" in
  descriptors)
    plant mod/src/pipe_reader.cpp \
      '  const auto got = file.read(buffer, sizeof buffer);' \
      '  (void)::write(STDERR_FILENO, line.data(), line.size());' \
      '  bool poll();' \
      '  const ssize_t n = ::read(fd, buffer, sizeof buffer);'
    expect_refused mod/src/pipe_reader.cpp:4
    ;;
  change_events)
    plant mod/src/folder_watch.cpp \
      '#include "klovi/platform/file_watch.h"' \
      '  auto watch = platform::FileWatch::open(path, {.directory = true});' \
      '  QSocketNotifier notifier(watch->descriptor(), QSocketNotifier::Read);' \
      '  const int fd = inotify_init1(IN_NONBLOCK);'
    expect_refused mod/src/folder_watch.cpp:4
    ;;
  signals)
    plant mod/src/stopper.cpp \
      '  (void)child->kill();' \
      '  void kill(int how);' \
      '  (void)table.signal(pid, startedAt, SIGTERM);' \
      '  if (::kill(pid, 0) == 0) return true;'
    expect_refused mod/src/stopper.cpp:4
    ;;
  access)
    plant mod/src/script_path.cpp \
      '  auto ok = fs.checkAccess(path, {.execute = true});' \
      '  bool hasAccess(const std::string& path);' \
      '  // access(path, X_OK) is the kernel'"'"'s answer' \
      '  return access(path.c_str(), X_OK) == 0;'
    expect_refused mod/src/script_path.cpp:4
    ;;
  walks)
    plant mod/src/folder_size.cpp \
      '  auto entries = fs.listDirectory(folder);' \
      '  const std::filesystem::path name = entry.path().filename();' \
      '  std::thread sizer([&] { total = sum(entries); });' \
      '  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {'
    expect_refused mod/src/folder_size.cpp:4
    ;;
  removals)
    plant mod/src/capture_folder.cpp \
      '  (void)internal::removeTree(services_.fs, folder);  // through the seam' \
      '  (void)registry.remove_all(prefix);' \
      '  // std::filesystem::remove_all(folder) would go past the seam' \
      '  std::filesystem::remove_all(folder, ignored);'
    expect_refused mod/src/capture_folder.cpp:4
    plant mod/src/capture_folder.cpp '' '' '' '  fs::remove(folder / "capture.log");'
    expect_refused mod/src/capture_folder.cpp:4
    plant mod/src/capture_folder.cpp '' '' '' '  if (remove_all(folder, ignored) == 0) return;'
    expect_refused mod/src/capture_folder.cpp:4
    plant mod/tests/capture_folder_test.cpp '  std::filesystem::remove_all(dir_);'
    plant platform/src/posix_file_system.cpp '  std::filesystem::remove(path, error);'
    plant mod/src/capture_folder.cpp '  (void)internal::removeTree(services_.fs, folder);'
    expect_passed
    ;;
  desktop)
    plant gui/src/home/note_link.cpp \
      '  (void)platform::openWithDesktop(url, searchPath, fs, processes);' \
      '  kit::QtClipboard::application().setText(text);' \
      '  // QDesktopServices::openUrl(url) would pick the desktop past the seam' \
      '  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));'
    plant gui/src/kit/qt_clipboard.cpp '  QGuiApplication::clipboard()->setText(text);'
    expect_refused gui/src/home/note_link.cpp:4
    plant gui/src/home/note_link.cpp '' '' '' '  QApplication::clipboard()->setMimeData(data);'
    expect_refused gui/src/home/note_link.cpp:4
    plant gui/src/home/note_link.cpp '' '' '' '  const QString opener = QStandardPaths::findExecutable("xdg-open");'
    expect_refused gui/src/home/note_link.cpp:4
    ;;
  allowed)
    plant mod/src/quiet.cpp \
      '  auto got = file.read(buffer, n);' \
      '  (void)pipe_->close();' \
      '  // ::kill(pid, 0), poll(&fd, 1, 0), ::access(path, W_OK) in a comment' \
      '  /* inotify_init1(IN_NONBLOCK); eventfd(0, 0); */' \
      '  log("sigaction failed, poll( timed out, directory_iterator");' \
      '  const char* raw = R"(::close(fd); signal(SIGPIPE, SIG_IGN);)";' \
      '  std::thread worker;' \
      '  QSocketNotifier notifier(fd, QSocketNotifier::Read);' \
      '  std::cerr << "stderr stays open";' \
      '  std::fwrite(text.data(), 1, text.size(), stdout);' \
      '  (void)::write(STDOUT_FILENO, line.data(), line.size());' \
      '  void poll();' \
      '  const char c = '"'"'('"'"';'
    plant platform/src/process_probe.cpp '  return pid > 0 && ::kill(pid, 0) == 0;'
    plant tool/src/main.cpp '  ::signal(SIGPIPE, SIG_IGN);'
    plant mod/tests/stopper_test.cpp '  EXPECT_EQ(::kill(pid, 0), 0);'
    expect_passed
    ;;
  *)
    echo "usage: check_seams_test.sh descriptors|change_events|signals|access|walks|removals|desktop|allowed" >&2
    exit 2
    ;;
esac
echo "check_seams_test: $1 passed"
