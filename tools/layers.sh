#!/usr/bin/env bash
# The layering check: every `#include "..."` of the tree's sources and headers against the
# rules of tools/layers.txt (the folders, what each may include, the rules no folder may break
# and the few allowed exceptions). Prints each breach as `file:line: rule: from -> to` and exits
# 1; prints one summary line and exits 0 when the tree keeps every rule.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: tools/layers.sh [--root FOLDER] [--picture]

Checks every quoted include of the tree's sources and headers (.h .hh .hpp .inc .c .cc .cpp)
against the tree's tools/layers.txt. The tree is FOLDER (default: the checkout holding this
script); build/ and hidden folders are skipped.

  --root FOLDER   check the tree at FOLDER, with its own tools/layers.txt
  --picture       print the layers' picture drawn from layers.txt (for the file that the
                  rules' `picture` line names) and check nothing

Exit status: 0 when the tree keeps every rule, 1 when it breaks one, 2 for a bad argument
or a rules file that cannot be read as rules.
USAGE
}

refuse() {
  echo "layers: $*" >&2
  exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
mode=check
while (($#)); do
  case "$1" in
    --root)
      (($# >= 2)) || refuse "--root needs a folder"
      [[ -d "$2" ]] || refuse "--root: '$2' is not a folder"
      root=$(cd "$2" && pwd)
      shift 2
      ;;
    --picture) mode=picture; shift ;;
    --help | -h) usage; exit 0 ;;
    *) refuse "'$1' is not taken; give --root FOLDER, --picture or --help" ;;
  esac
done

rules=$root/tools/layers.txt
[[ -f "$rules" ]] || refuse "no rules file: $rules"
cd "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every file of the tree (an include resolves only to one of them), then the quoted includes
# of the sources and headers as path:line:text.
find . \( -path ./build -o -path './.*' \) -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort >"$work/files"
grep -E '\.(h|hh|hpp|inc|c|cc|cpp)$' "$work/files" >"$work/sources" || true
: >"$work/includes"
if [[ -s "$work/sources" ]]; then
  tr '\n' '\0' <"$work/sources" |
    xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' >"$work/includes" || true
fi

status=0
awk -v mode="$mode" -v rules_name="tools/layers.txt" -f - "$rules" "$work/files" "$work/includes" <<'AWK' || status=$?
function fail_rules(line, text) {
  printf "%s:%d: %s\n", rules_name, line, text > "/dev/stderr"
  bad_rules = 1
}

# Does NAME cover FOLDER? A name is a folder of the rules (that folder alone), NAME/* (that
# folder and every folder below it) or * (every folder).
function covers(name, folder,    base) {
  if (name == "*" || folder == name) return 1
  if (name !~ /\/\*$/) return 0
  base = substr(name, 1, length(name) - 2)
  return folder == base || index(folder, base "/") == 1
}

# Does NAME cover the file PATH, whose folder is FOLDER? Besides the folders, a name may be the
# file itself.
function covers_file(name, path, folder) {
  return path == name || covers(name, folder)
}

# The deepest folder of the rules that holds PATH, or "" when none does.
function folder_of(path,    d, n) {
  d = path
  while ((n = match(d, /\/[^\/]*$/)) > 0) {
    d = substr(d, 1, n - 1)
    if (d in is_folder) return d
  }
  return ""
}

# PATH with "." and ".." taken out; "" when it climbs above the tree.
function normal(path,    n, parts, i, out, depth, stack) {
  n = split(path, parts, "/")
  depth = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") {
      if (depth == 0) return ""
      depth--
      continue
    }
    stack[++depth] = parts[i]
  }
  out = ""
  for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") stack[i]
  return out
}

# A list of names from FIELD onwards of the current line, up to "->" or ":" or the end.
function names_from(field, list,    i, n) {
  n = 0
  for (i = field; i <= NF; i++) {
    if ($i == "->" || $i == ":") break
    list[++n] = $i
  }
  names_end = i
  return n
}

# The text after the first " : " of the current line (a rule's name or an exception's reason).
function after_colon(    n) {
  n = index($0, " : ")
  if (n == 0) return ""
  return substr($0, n + 3)
}

function check_name(name, line,    i) {
  if (name == "*" || folder_of(name) != "") return
  for (i = 1; i <= nfolders; i++)
    if (covers(name, folders[i])) return
  fail_rules(line, "'" name "' names no folder of the rules")
}

# The floor of folder F: one above the highest floor it includes, 0 for the bottom.
function floor_of(f,    i, g, best, fl) {
  if (f in floor) return floor[f]
  if (f in visiting) {
    fail_rules(folder_line[f], "the uses go round in a circle through " f)
    floor[f] = 0
    return 0
  }
  visiting[f] = 1
  best = 0
  for (i = 1; i <= nfolders; i++) {
    g = folders[i]
    if (g != f && ((f, g) in allowed) && !(g in everything)) {
      fl = floor_of(g) + 1
      if (fl > best) best = fl
    }
  }
  delete visiting[f]
  floor[f] = best
  return best
}

# The picture of the floors, top first: on each floor one line for each top folder's part.
function picture(    top, fl, i, f, t, head, line, ntops, tops, seen, parts, label, out) {
  out = "```text\n"
  top = 0
  for (i = 1; i <= nfolders; i++)
    if (!(folders[i] in everything) && floor_of(folders[i]) > top) top = floor_of(folders[i])
  for (fl = top; fl >= 0; fl--) {
    ntops = 0
    split("", seen)
    split("", parts)
    for (i = 1; i <= nfolders; i++) {
      f = folders[i]
      if ((f in everything) || floor_of(f) != fl) continue
      t = f
      sub(/\/.*/, "", t)
      if (!(t in seen)) { seen[t] = 1; tops[++ntops] = t; parts[t] = "" }
      if (f != t) parts[t] = parts[t] (parts[t] == "" ? "" : "  ") substr(f, length(t) + 2) "/"
    }
    for (i = 1; i <= ntops; i++) {
      label = (i == 1) ? sprintf("floor %-3d", fl) : ""
      line = sprintf("%-10s%-11s%s", label, tops[i] "/", parts[tops[i]])
      sub(/ +$/, "", line)
      out = out line "\n"
    }
  }
  return out "```\n"
}

# The rules file.
FILENAME == ARGV[1] {
  sub(/#.*/, "")
  if (NF == 0) next
  if ($1 == "folder") {
    if (NF < 2) { fail_rules(FNR, "a folder line names a folder"); next }
    f = $2
    if (f in is_folder) { fail_rules(FNR, "folder " f " is listed twice"); next }
    is_folder[f] = 1
    folders[++nfolders] = f
    folder_line[f] = FNR
    if (NF >= 3 && $3 != "uses") { fail_rules(FNR, "after the folder comes `uses` and what it may include"); next }
    uses_text[f] = ""
    for (i = 4; i <= NF; i++) uses_text[f] = uses_text[f] " " $i
    next
  }
  if ($1 == "never") {
    nn = names_from(2, from)
    if (nn == 0 || $names_end != "->") { fail_rules(FNR, "a never rule reads: never FROM... -> TO... : its name"); next }
    nt = names_from(names_end + 1, to)
    name = after_colon()
    if (nt == 0 || name == "") { fail_rules(FNR, "a never rule reads: never FROM... -> TO... : its name"); next }
    nnever++
    never_name[nnever] = name
    never_line[nnever] = FNR
    never_from[nnever] = ""
    never_to[nnever] = ""
    for (i = 1; i <= nn; i++) never_from[nnever] = never_from[nnever] " " from[i]
    for (i = 1; i <= nt; i++) never_to[nnever] = never_to[nnever] " " to[i]
    next
  }
  if ($1 == "allow" || $1 == "until") {
    reason = after_colon()
    if (NF < 6 || $3 != "->" || $5 != ":" || reason == "") {
      fail_rules(FNR, "an exception reads: " $1 " FROM -> TO : its reason"); next
    }
    nexc++
    exc_from[nexc] = $2
    exc_to[nexc] = $4
    exc_line[nexc] = FNR
    exc_temporary[nexc] = ($1 == "until")
    exc_used[nexc] = 0
    next
  }
  if ($1 == "picture") {
    if (NF != 2) { fail_rules(FNR, "a picture line names one file"); next }
    picture_file = $2
    picture_line = FNR
    next
  }
  fail_rules(FNR, "'" $1 "' is not a rule; a line starts with folder, never, allow, until or picture")
  next
}

# Once the rules are read: what each folder may include, the floors, the never rules checked
# against the uses.
FILENAME == ARGV[2] && FNR == 1 {
  for (i = 1; i <= nfolders; i++) {
    f = folders[i]
    n = split(uses_text[f], list, " ")
    for (j = 1; j <= n; j++) {
      check_name(list[j], folder_line[f])
      if (list[j] == "*") everything[f] = 1
      for (k = 1; k <= nfolders; k++)
        if (covers(list[j], folders[k])) {
          allowed[f, folders[k]] = 1
          if (list[j] == folders[k]) named[f, folders[k]] = 1
        }
    }
  }
  for (r = 1; r <= nnever; r++) {
    nf = split(never_from[r], from, " ")
    nt = split(never_to[r], to, " ")
    for (i = 1; i <= nf; i++) check_name(from[i], never_line[r])
    for (i = 1; i <= nt; i++) check_name(to[i], never_line[r])
    for (i = 1; i <= nfolders; i++) {
      f = folders[i]
      if (f in everything) continue
      for (a = 1; a <= nf; a++) {
        if (!covers(from[a], f)) continue
        for (k = 1; k <= nfolders; k++) {
          g = folders[k]
          if (g == f || !((f, g) in allowed)) continue
          for (b = 1; b <= nt; b++) {
            if (!covers(to[b], g)) continue
            # A folder named in the uses contradicts the rule; one that a wildcard brought in
            # is simply not used.
            if ((f, g) in named)
              fail_rules(folder_line[f], f " uses " g ", which the rule on line " never_line[r] " forbids (" never_name[r] ")")
            delete allowed[f, g]
            break
          }
        }
      }
    }
  }
  for (i = 1; i <= nfolders; i++) floor_of(folders[i])
  if (bad_rules) exit 2
  if (mode == "picture") { printf "%s", picture(); exit 0 }
}

FILENAME == ARGV[2] { is_file[$0] = 1; holds_files[folder_of($0)] = 1; next }

# One include: path:line:text.
{
  path = $0
  n = index(path, ":")
  file = substr(path, 1, n - 1)
  rest = substr(path, n + 1)
  n = index(rest, ":")
  line = substr(rest, 1, n - 1)
  text = substr(rest, n + 1)
  if (!match(text, /"[^"]*"/)) next
  inc = substr(text, RSTART + 1, RLENGTH - 2)
  nincludes++
  if (!(file in checked)) { checked[file] = 1; nsources++ }

  from_folder = folder_of(file)
  here = file
  sub(/\/[^\/]*$/, "", here)
  if (here == file) here = ""
  beside = normal((here == "" ? "" : here "/") inc)
  target = ""
  if (beside != "" && (beside in is_file)) target = beside
  else if ((inc in is_file) && index(inc, "..") == 0) target = inc
  to_folder = (target == "") ? "" : folder_of(target)
  from_show = (from_folder == "") ? here : from_folder
  to_show = (to_folder == "") ? inc : to_folder

  if (inc ~ /(^|\/)\.\.(\/|$)/) { breach(file, line, "climbs out of its folder by a relative path", from_show, to_show); next }
  if (target == "") { breach(file, line, "includes no file of the tree", from_show, inc); next }
  if (from_folder == "") { breach(file, line, "in no folder of the rules", from_show, to_show); next }
  if (to_folder == "") { breach(file, line, "includes a file in no folder of the rules", from_show, to_show); next }
  if (from_folder == to_folder) next

  for (e = 1; e <= nexc; e++)
    if (covers_file(exc_from[e], file, from_folder) && covers_file(exc_to[e], target, to_folder)) { exc_used[e]++; break }
  if (e <= nexc) next

  for (r = 1; r <= nnever; r++) {
    if (!any_covers(never_from[r], file, from_folder) || !any_covers(never_to[r], target, to_folder)) continue
    breach(file, line, never_name[r], from_folder, to_folder)
    break
  }
  if (r <= nnever) next
  if ((from_folder, to_folder) in allowed) next
  if (floor_of(to_folder) > floor_of(from_folder) && top_of(to_folder) == top_of(from_folder))
    breach(file, line, "a lower layer includes a higher one", from_folder, to_folder)
  else
    breach(file, line, "not among the folders its folder uses", from_folder, to_folder)
}

function top_of(folder) {
  sub(/\/.*/, "", folder)
  return folder
}

function any_covers(list, path, folder,    n, names, i) {
  n = split(list, names, " ")
  for (i = 1; i <= n; i++) if (covers_file(names[i], path, folder)) return 1
  return 0
}

function breach(file, line, rule, from, to) {
  printf "%s:%s: %s: %s -> %s\n", file, line, rule, from, to
  breaches++
}

END {
  if (bad_rules) exit 2
  if (mode == "picture") exit 0
  for (e = 1; e <= nexc; e++) {
    if (exc_used[e]) continue
    if (exc_temporary[e])
      printf "%s:%d: note: temporary exception no longer needed: %s -> %s\n", rules_name, exc_line[e], exc_from[e], exc_to[e] > "/dev/stderr"
    else {
      printf "%s:%d: exception that no include uses: %s -> %s\n", rules_name, exc_line[e], exc_from[e], exc_to[e]
      breaches++
    }
  }
  if (picture_file != "") check_picture()
  if (breaches) {
    printf "layers: %d breach%s of %s\n", breaches, breaches == 1 ? "" : "es", rules_name
    exit 1
  }
  temporary = 0
  for (e = 1; e <= nexc; e++) temporary += exc_temporary[e]
  printf "layers: clean: %d includes of %d files in %d folders, %d exception%s (%d temporary)\n", \
    nincludes, nsources, nfolders, nexc, nexc == 1 ? "" : "s", temporary
}

# The picture in PICTURE_FILE stands between a begin and an end marker and must be the one
# drawn from the rules; the first cell of one of the file's table rows names each folder of the
# rules that holds a file (as `folder/`), so that the table of folders keeps up with the tree.
function check_picture(    begin, end, got, text, inside, lineno, at, cell, i, missing) {
  begin = "<!-- layers picture: begin -->"
  end = "<!-- layers picture: end -->"
  got = ""
  inside = 0
  at = 0
  lineno = 0
  while ((getline text < picture_file) > 0) {
    lineno++
    if (text == begin) { inside = 1; at = lineno; continue }
    if (text == end) { inside = 2; continue }
    if (inside == 1) got = got text "\n"
    # A row of a table: its first cell names folders.
    if (text ~ /^\| /) {
      cell = substr(text, 3)
      sub(/ \|.*/, "", cell)
      while (match(cell, /`[^`]*\/`/)) {
        in_table[substr(cell, RSTART + 1, RLENGTH - 3)] = 1
        cell = substr(cell, RSTART + RLENGTH)
      }
    }
  }
  close(picture_file)
  if (lineno == 0) {
    breach(rules_name, picture_line, "the picture's file is missing", rules_name, picture_file)
  } else if (inside != 2) {
    breach(picture_file, 1, "no layers picture between " begin " and " end, rules_name, picture_file)
  } else if (got != picture()) {
    breach(picture_file, at, "the layers picture differs from the rules (tools/layers.sh --picture draws it)", rules_name, picture_file)
  }
  if (lineno == 0) return
  for (i = 1; i <= nfolders; i++)
    if ((folders[i] in holds_files) && !(folders[i] in in_table))
      breach(picture_file, 1, "no table row names the folder", rules_name, folders[i])
}
AWK
exit "$status"
