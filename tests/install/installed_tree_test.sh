#!/usr/bin/env bash
# Installs the build tree three ways (into a prefix, staged under DESTDIR,
# and into a prefix that is then moved) and checks each installed tree from a
# directory outside the source and build trees, with no library path set: the
# tool reports its version, finds its libraries and the installed plug-in,
# runs its demo, and nothing installed names the build tree.
#   installed_tree_test.sh BUILD_DIR VERSION BINDIR PLUGIN_DIR MANDIR
set -euo pipefail
build=$(cd "$1" && pwd -P)
version=$2
bindir=$3
plugin_dir=$4
mandir=$5

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
unset LD_LIBRARY_PATH SCSI_DISC_PLUGIN

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

check_tree() {
  local root=$1
  local tool=$root/$bindir/scsi-disc
  echo "--- $root"
  [[ -x $tool ]] || fail "no tool at $tool"
  [[ -f $root/$plugin_dir/scsi-hard-disc.so ]] || fail "no plug-in in $root/$plugin_dir"

  local reported
  reported=$("$tool" --version) || fail "--version failed"
  [[ $reported == "scsi-disc $version" ]] || fail "--version printed '$reported'"

  local demo
  demo=$("$tool" demo 2>&1) || fail "demo failed: $demo"

  # --plugin and SCSI_DISC_PLUGIN come before the installed plug-in.
  local refused
  if refused=$(SCSI_DISC_PLUGIN=$scratch/none.so "$tool" demo 2>&1); then
    fail "a missing SCSI_DISC_PLUGIN was passed over"
  fi
  grep -q "plug-in not found: $scratch/none.so" <<<"$refused" || fail "$refused"
  if refused=$("$tool" demo --plugin "$scratch/none.so" 2>&1); then
    fail "a missing --plugin was passed over"
  fi
  grep -q "plug-in not found: $scratch/none.so" <<<"$refused" || fail "$refused"

  if [[ ${TAMBLIX_SANITIZED_BUILD:-0} == 1 ]]; then
    echo "sanitized build: its checks name the headers they cover by full path; build-tree search skipped"
    return 0
  fi
  local named
  named=$(grep -rlF "$build" "$root" || true)
  [[ -z $named ]] || fail "installed files name the build tree $build: $named"
}

check_manual() {
  local page=$1/$mandir/man1/scsi-disc.1.gz
  [[ -f $page ]] || fail "no manual page at $page"
  local text
  text=$(gzip -dc "$page")
  local sub
  for sub in $("$1/$bindir/scsi-disc" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z-]*\) .*/\1/p'); do
    grep -qx "\.Ss $sub" <<<"$text" || fail "manual page lacks a section on $sub"
  done
  grep -qx '\.Sh EXIT STATUS' <<<"$text" || fail "manual page lacks the exit statuses"
  grep -qx '\.Sh ENVIRONMENT' <<<"$text" || fail "manual page lacks the environment"
  grep -q 'SCSI_DISC_PLUGIN' <<<"$text" || fail "manual page lacks SCSI_DISC_PLUGIN"
  grep -q '@[A-Z_]*@' <<<"$text" && fail "manual page keeps a placeholder: $(grep -o '@[A-Z_]*@' <<<"$text" | head -1)"
  local doc
  for doc in README.md docs/json.md; do
    [[ -f $1/share/doc/scsi-hard-disc/$doc ]] || fail "no $doc in share/doc/scsi-hard-disc"
  done
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix"
check_manual "$scratch/prefix"

DESTDIR=$scratch/staged cmake --install "$build" --prefix /opt/scsi-disc >/dev/null
check_tree "$scratch/staged/opt/scsi-disc"

mv "$scratch/prefix" "$scratch/moved"
check_tree "$scratch/moved"
echo "installed trees work"
