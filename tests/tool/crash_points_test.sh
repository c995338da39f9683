#!/bin/bash
# Every crash point of the scsi-disc jobs that replace an image's files.
#
# For each job, on a tiny image, the writing system calls of a run without
# faults are counted; then, for every such call, the job runs once killed
# (SIGKILL) at it and once with it failing with EIO and with ENOSPC. After
# each run the image must be byte for byte the old one or the new one, with
# nothing beside it; or `scsi-disc check` must name what was cut short
# (exit 3) and `check --repair` must leave the old or the new image and
# nothing beside it. A run that exits 0 must leave the new image; one that
# says the image "is unchanged" must leave the old one.
#
# A kill cannot show a missing sync, so the order of the calls of a run
# without faults is read too: every rename follows a sync of the file
# renamed and is followed by a sync of its directory before the next rename,
# and the record of the change is synced, with its directory, before the DAT
# file changes.
#
# Usage: crash_points_test.sh SCSI_DISC_TOOL
# Exit 77 (skipped) where strace cannot inject faults.
set -u

tool=$1
# A sanitized build's leak check cannot run under strace's ptrace; its other
# checks still do.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
readonly kSkipped=77
readonly kInconsistent=3
readonly kWritingCalls=write,pwrite64,pwritev,ftruncate,fallocate,copy_file_range,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,link,linkat
readonly kOrderCalls=fsync,fdatasync,rename,renameat2,openat,linkat,link,write,pwrite64,ftruncate,fallocate,copy_file_range

skip() {
    echo "SKIPPED: $*"
    exit "$kSkipped"
}

[ "$(id -u)" = 0 ] || skip "the crash points are injected with strace as root; running as $(id -un)"
command -v strace >/dev/null || skip "strace is not installed"
probe=$(strace -f -qq -o /dev/null -e inject=write:error=EIO:when=1 /bin/echo probe 2>&1 >/dev/null)
case "$probe" in
*"Input/output error"*) ;;
*) skip "strace cannot inject a fault here: ${probe:-no fault seen}" ;;
esac

work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/crash-points-XXXXXX")")
# A tmpfs of its own where it may be mounted: the thousand runs sync no disc.
mount -t tmpfs -o size=8m tamblix-crash-points "$work" 2>/dev/null && mounted=yes || mounted=no
trap '[ "$mounted" = yes ] && umount -l "$work"; rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Bytes unlike from sector to sector, and from one seed to another.
pattern() { seq "$2" 1000000 | head -c "$1"; }

# ---- the jobs -----------------------------------------------------------------

# Makes the old image (and the job's source) in $image, a fresh directory.
make_old_image() {
    mkdir "$image"
    "$tool" create "$image/disc.dat" --cylinders 2 --heads 1 --sparse >/dev/null || exit 1
    case "$job" in
    repair-pad)
        pattern 1000 1 >"$image/disc.dat"
        ;;
    repair-dsc)
        pattern 1000 1 >"$image/disc.dat"
        head -c 10 "$image/disc.dsc" >"$image/short" && mv "$image/short" "$image/disc.dsc"
        ;;
    *)
        pattern $((66 * 256)) 1 >"$image/disc.dat"
        ;;
    esac
    [ "$job" = import ] && pattern 3000 7 >"$image/src.bin"
    return 0
}

# Puts the old image back in $image.
old_image() { rm -rf "$image" && cp -a "$job_dir/old" "$image"; }

run_job() {
    local dat="$image/disc.dat"
    case "$job" in
    import) "$@" "$tool" import "$image/src.bin" "$dat" --force --cylinders 1 --heads 1 ;;
    create) "$@" "$tool" create "$dat" --cylinders 1 --heads 1 --force ;;
    create-sparse) "$@" "$tool" create "$dat" --cylinders 3 --heads 1 --sparse --force ;;
    resize-grow) "$@" "$tool" resize "$dat" --cylinders 3 ;;
    resize-shrink) "$@" "$tool" resize "$dat" --cylinders 1 --shrink --force ;;
    repair-pad | repair-dsc) "$@" "$tool" check "$dat" --repair ;;
    esac
}

# ---- what a run left ----------------------------------------------------------

# "old", "new" or "mixed": what the DAT and DSC files hold. A file the job
# does not change is both.
image_state() {
    local file old=yes new=yes
    local -a states=()
    for file in disc.dat disc.dsc; do
        local state=other
        cmp -s "$image/$file" "$job_dir/old/$file" && state=old
        cmp -s "$image/$file" "$job_dir/new/$file" && state=${state/other/}new
        [[ "$state" == *old* ]] || old=no
        [[ "$state" == *new* ]] || new=no
        states+=("$state")
    done
    if [ "$old" = yes ]; then
        echo old
    elif [ "$new" = yes ]; then
        echo new
    else
        echo "mixed (DAT ${states[0]}, DSC ${states[1]})"
    fi
}

# Every name beside the image that the person did not put there.
left_beside() { ls -A "$image" | grep -vxE 'disc\.dat|disc\.dsc|src\.bin' | tr '\n' ' '; }

ended_old=0
ended_new=0
repaired_old=0
repaired_new=0

# Judges what one faulted run left; $1 its exit status, $2 its messages, $3
# the fault.
judge() {
    local status=$1 messages=$2 fault=$3
    local state left
    state=$(image_state)
    left=$(left_beside)
    if [ "$status" = 0 ] && { [ "$state" != new ] || [ -n "$left" ]; }; then
        fail "$job, $fault: exit 0 but the image is $state${left:+, and left $left}"
        return
    fi
    if [[ "$messages" == *"is unchanged"* ]] && { [ "$state" != old ] || [ -n "$left" ]; }; then
        fail "$job, $fault: says \"unchanged\" but the image is $state${left:+, and left $left}: $messages"
        return
    fi
    if [[ "$messages" == *".disc."* || "$messages" == *".new"* ]]; then
        fail "$job, $fault: a message names a hidden file: $messages"
    fi
    if [ -z "$left" ] && { [ "$state" = old ] || [ "$state" = new ]; }; then
        if [ "$state" = old ]; then ended_old=$((ended_old + 1)); else ended_new=$((ended_new + 1)); fi
        return
    fi
    local check check_status
    check=$("$tool" check "$image/disc.dat" --json 2>&1)
    check_status=$?
    if [ "$check_status" != "$kInconsistent" ]; then
        fail "$job, $fault: the image is $state${left:+, with $left beside it}, and check exits $check_status: $check"
        return
    fi
    case "$state" in
    old | new) [[ "$check" == *'"leftover_file"'* || "$check" == *'"unfinished_change"'* ]] ;;
    *) [[ "$check" == *'"unfinished_change"'* ]] ;;
    esac || {
        fail "$job, $fault: the image is $state${left:+, with $left beside it}, and check does not say why: $check"
        return
    }
    local repair repair_status
    repair=$("$tool" check "$image/disc.dat" --repair 2>&1)
    repair_status=$?
    state=$(image_state)
    left=$(left_beside)
    if [ "$repair_status" != 0 ] || [ -n "$left" ] || { [ "$state" != old ] && [ "$state" != new ]; }; then
        fail "$job, $fault: check --repair exits $repair_status and leaves the image $state${left:+ with $left beside it}: $repair"
        return
    fi
    if [ "$state" = old ]; then repaired_old=$((repaired_old + 1)); else repaired_new=$((repaired_new + 1)); fi
}

# ---- the order of the calls -----------------------------------------------------

# Reads a trace of `strace -f -y` of a run without faults.
check_order() {
    awk -v dir="$image" -v dat="$image/disc.dat" -v record="$image/.disc.dat.change" '
        function fd_path(text) {
            # The last "<path>" in the text: the file the call writes.
            if (match(text, /<[^<>]*>[^<>]*$/)) {
                text = substr(text, RSTART + 1)
                return substr(text, 1, index(text, ">") - 1)
            }
            return ""
        }
        function quoted(text, n,   parts) {
            split(text, parts, "\"")
            return parts[2 * n]
        }
        function parent(path) { sub(/\/[^\/]*$/, "", path); return path }
        function problem(text) { print "order: " text; bad = 1 }
        function dat_changes(call) {
            if (record_written && !(record_synced && record_dir_synced)) {
                problem(call " changes the DAT file before the record of the change is synced with its directory")
            }
            dat_touched = 1
        }
        / = -?[0-9]/ == 0 { next }   # an unfinished or failed call
        {
            sub(/^[0-9]+ +/, "")
            name = $0; sub(/\(.*/, "", name)
            if (name ~ /^(fsync|fdatasync)$/) {
                path = fd_path($0)
                synced[path] = 1
                if (path in unsynced_directory) delete unsynced_directory[path]
                if (path == record) record_synced = 1
                if (path == dir && record_synced) record_dir_synced = 1
            } else if (name ~ /^(write|pwrite64|ftruncate|fallocate|copy_file_range)$/) {
                path = fd_path($0)
                synced[path] = 0
                if (path == dat) dat_changes(name)
            } else if (name == "openat") {
                path = quoted($0, 1)
                if (path == record && $0 ~ /O_CREAT/) { record_written = 1; record_synced = 0; record_dir_synced = 0 }
                if ($0 ~ /O_TRUNC/) synced[path] = 0
            } else if (name ~ /^rename/) {
                from = quoted($0, 1); to = quoted($0, 2)
                if (!synced[from]) problem("rename of " from " over " to " before " from " is synced")
                for (d in unsynced_directory) problem($0 " before a sync of " d " after " unsynced_directory[d])
                if (to == dat) dat_changes(name)
                if (!(parent(to) in unsynced_directory)) unsynced_directory[parent(to)] = $0
            }
        }
        END {
            for (d in unsynced_directory) problem("no sync of " d " after " unsynced_directory[d])
            exit bad
        }' "$1"
}

# ---- the runs -------------------------------------------------------------------

# Reads a trace of `strace -f -y` of a run without faults and prints each
# writing call as its name and its number among the calls of that name, as
# `inject=NAME:...:when=N` counts them. Writes into a pipe are counted but
# left out: the job's own output goes to /dev/null here, and a sanitized
# build's runtime probes memory by writing into a pipe of its own.
crash_points() {
    awk '
        { sub(/^[0-9]+ +/, "") }
        !/^[a-z0-9_]+\(/ { next }   # the end of a call begun on another line, a signal
        {
            name = $0; sub(/\(.*/, "", name)
            n = ++seen[name]
            if ($0 !~ /^[a-z0-9_]+\([0-9]+<pipe:/) print name, n
        }' "$1"
}

# Every crash point of one job, in a directory of its own; prints the job's
# figures, and exits with the number of failures.
crash_job() {
    job=$1
    job_dir="$work/$job"
    image="$job_dir/image"
    mkdir "$job_dir" && make_old_image && cp -a "$image" "$job_dir/old"
    run_job strace -f -qq -y -o "$job_dir/order" -e trace="$kOrderCalls" >/dev/null 2>"$job_dir/messages"
    local status=$?
    [ "$status" = 0 ] || { fail "$job without faults exits $status: $(cat "$job_dir/messages")"; return "$failures"; }
    [ -z "$(left_beside)" ] || fail "$job without faults leaves $(left_beside)"
    check_order "$job_dir/order" || fail "$job: the calls are out of order"
    cp -a "$image" "$job_dir/new"
    cmp -s "$job_dir/old/disc.dat" "$job_dir/new/disc.dat" && cmp -s "$job_dir/old/disc.dsc" "$job_dir/new/disc.dsc" &&
        fail "$job changes nothing"

    old_image
    run_job strace -f -qq -y -o "$job_dir/calls" -e trace="$kWritingCalls" >/dev/null 2>&1
    local points=0 call n fault messages
    while read -r call n; do
        points=$((points + 1))
        for fault in signal=KILL error=EIO error=ENOSPC; do
            old_image
            messages=$(run_job strace -f -qq -o /dev/null -e inject="$call:$fault:when=$n" 2>&1 >/dev/null)
            judge $? "$messages" "$call #$n $fault"
        done
    done < <(crash_points "$job_dir/calls")
    printf '%-14s %3d crash points, %3d runs: ended old %3d, new %3d; repaired to old %3d, to new %3d\n' \
        "$job" "$points" $((points * 3)) "$ended_old" "$ended_new" "$repaired_old" "$repaired_new"
    return "$failures"
}

# Two jobs at a time, each printing its lines when it is done.
# CRASH_POINTS_JOBS names fewer jobs, to look at one.
readonly kJobs=${CRASH_POINTS_JOBS:-"import create create-sparse resize-grow resize-shrink repair-pad repair-dsc"}
running=0
for job in $kJobs; do
    if [ "$running" -ge 2 ]; then
        wait -n || failures=$((failures + $?))
        running=$((running - 1))
    fi
    (crash_job "$job" >"$work/$job.out" 2>&1; status=$?; cat "$work/$job.out"; exit "$status") &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failures=$((failures + $?))
    running=$((running - 1))
done

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "every crash point ends old, new or repaired"
