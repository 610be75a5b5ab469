#!/usr/bin/env bash
# The installed bundle: `cmake --install` of the build tree into a
# temporary prefix lays out <prefix>/bin with the programs and the resource
# root <prefix>/share/klovi with the scripts, whose bin/ reaches the
# programs; the installed scripts then run as they do from the build tree.
#
#   install_test.sh <build folder>
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  printf 'install_test: %s\n' "$1" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
root=$prefix/share/klovi
for script in record-start record-stop klovi-import klovi-import-audio klovi-resplit klovi-join \
  klovi-resummarize klovi-retry-summary; do
  [[ -x $root/bin/$script ]] || fail "bin/$script is not installed as a program"
done
for script in transcribe-and-append.sh silence-ignore.sh silence-watch.sh; do
  [[ -x $root/lib/$script ]] || fail "lib/$script is not installed as a program"
done
for program in klovi-engine klovi klovi-notes-helper klovi-menubar; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not installed"
  [[ $root/bin/$program -ef $prefix/bin/$program ]] ||
    fail "share/klovi/bin/$program does not reach $prefix/bin/$program"
  [[ $(readlink "$root/bin/$program") == ../../../bin/$program ]] ||
    fail "share/klovi/bin/$program is not a relative link"
done

# The menu-bar helper's version lies beside the resource root's link to it,
# where the application reads it, and its brand image in the resource root.
[[ -s $root/bin/klovi-menubar.version ]] || fail "bin/klovi-menubar.version is not installed"
[[ -f $root/MenuBarIcon.png ]] || fail "MenuBarIcon.png is not installed"

# The application's desktop entry takes the klovi URL scheme.
entry=$prefix/share/applications/klovi-app.desktop
[[ -f $entry ]] || fail "share/applications/klovi-app.desktop is not installed"
grep -qx 'Exec=klovi-app %u' "$entry" || fail "klovi-app.desktop does not start klovi-app with the URL"
grep -qx 'MimeType=x-scheme-handler/klovi;' "$entry" ||
  fail "klovi-app.desktop does not take the klovi URL scheme"

# Klovi's icon at the theme's sizes, named by both entries, which the
# desktop's validator passes without a word.
[[ -f $prefix/share/icons/hicolor/scalable/apps/klovi.svg ]] || fail "the scalable icon is not installed"
for size in 16 22 24 32 48 64 128 256 512; do
  [[ -f $prefix/share/icons/hicolor/${size}x${size}/apps/klovi.png ]] ||
    fail "the ${size}x${size} icon is not installed"
done
for name in klovi-app klovi-recorder; do
  installed=$prefix/share/applications/$name.desktop
  [[ -f $installed ]] || fail "share/applications/$name.desktop is not installed"
  grep -qx 'Icon=klovi' "$installed" || fail "$name.desktop does not name the icon"
  if command -v desktop-file-validate >/dev/null; then
    said=$(desktop-file-validate "$installed" 2>&1) || fail "$name.desktop does not validate: $said"
    [[ -z $said ]] || fail "desktop-file-validate says of $name.desktop: $said"
  fi
done

# Anonymous analytics are off until the user switches them on.
grep -q '"SUSendProfileInfo":false' "$root/app-info.json" ||
  fail "share/klovi/app-info.json does not start anonymous analytics off"

# The installed Notes helper serves nothing and exits 0 at the end of its
# input.
if ! helper_out=$(env -i "$root/bin/klovi-notes-helper" </dev/null) || [[ -n $helper_out ]]; then
  fail "klovi-notes-helper did not end quietly at the end of its input"
fi

# The installed scripts, from a home folder of their own.
home=$prefix/home
mkdir -p "$home"
answer=$(env -i HOME="$home" PATH=/usr/bin:/bin "$root/bin/record-stop")
[[ $answer == 'No recording is running.' ]] || fail "record-stop answered: $answer"
printf 'WEBVTT\n' >"$prefix/talk.vtt"
set +e
env -i HOME="$home" PATH=/usr/bin:/bin "$root/bin/klovi-import" detect "$prefix/talk.vtt" \
  >"$prefix/out" 2>"$prefix/err"
status=$?
set -e
[[ $status == 0 && $(<"$prefix/out") == '{"format":"vtt",'* ]] ||
  fail "klovi-import did not reach the installed engine (status $status: $(<"$prefix/err"))"
echo "install_test: the installed bundle runs"
