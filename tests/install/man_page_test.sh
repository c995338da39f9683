#!/usr/bin/env bash
# Holds scsi-disc(1) to the tools people read it with, and to the tool:
# mandoc -T lint and man --warnings find nothing to say, the page has the
# sections a manual page has, and its COMMANDS and EXIT STATUS sections
# speak of exactly the subcommands `scsi-disc --help` lists.
#   man_page_test.sh TOOL PAGE
set -euo pipefail
tool=$1
page=$2

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# mandoc -T lint -W warning: warnings, errors and unsupported markup.
if command -v mandoc >/dev/null; then
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint: $lint"
  [[ -z $lint ]] || fail "mandoc -T lint: $lint"
else
  echo "mandoc is not installed: lint skipped"
fi
if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    fail "man could not format the page: $warnings"
  [[ -z $warnings ]] || fail "man --warnings: $warnings"
  # Formatted for an 80-column terminal, no line is wider.
  wide=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E ascii -l "$page" 2>/dev/null | col -b | awk 'length > 80')
  [[ -z $wide ]] || fail "lines wider than 80 columns: $wide"
else
  echo "man is not installed: its warnings not checked"
fi

for section in NAME SYNOPSIS DESCRIPTION COMMANDS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "\.Sh $section" "$page" || fail "no $section section"
done

# The subcommands, as --help lists them under "Subcommands:".
tool_commands=$("$tool" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }' | sort)
[[ -n $tool_commands ]] || fail "scsi-disc --help lists no subcommands"
# One .Ss a subcommand under COMMANDS.
page_commands=$(awk '/^\.Sh / { on = ($2 == "COMMANDS"); next } on && /^\.Ss / { print $2 }' "$page" | sort)
[[ $page_commands == "$tool_commands" ]] ||
  fail "COMMANDS has subsections for" $page_commands "but the tool has" $tool_commands
# Each named in an item of EXIT STATUS (".It Cm create , resize").
exit_commands=$(awk '/^\.Sh / { on = ($0 == ".Sh EXIT STATUS"); next }
  on && /^\.It Cm / { for (i = 3; i <= NF; i++) if ($i != ",") print $i }' "$page" | sort)
[[ $exit_commands == "$tool_commands" ]] ||
  fail "EXIT STATUS speaks of" $exit_commands "but the tool has" $tool_commands
echo "scsi-disc(1): lint clean; COMMANDS and EXIT STATUS cover" $tool_commands
