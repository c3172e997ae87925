#!/usr/bin/env bash
# Fetches the real-font test corpus: Debian packages with fonts of every kind
# the suite reads (TrueType, CFF and CFF2, variable, collections, Type 1,
# colour and malformed fonts), each unpacked with dpkg-deb into its own folder
# of the cache ($QV_CORPUS_DIR, default ~/.cache/quorvane-corpus/<package>/).
# No dependency is pulled and no maintainer script runs. A package already
# unpacked is not fetched again, so a second run fetches nothing.
# Prints the corpus folder on its last line.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
corpus="${QV_CORPUS_DIR:-$HOME/.cache/quorvane-corpus}"
mkdir -p "$corpus"

packages=()
while read -r pkg _; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  packages+=("$pkg")
done < "$here/corpus-packages.txt"

missing=()
for pkg in "${packages[@]}"; do
  [[ -f "$corpus/$pkg/.unpacked" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  echo "corpus: fetching ${missing[*]}" >&2
  if ! (cd "$work" && apt-get download -qq "${missing[@]}" >/dev/null 2>&1); then
    # A fresh machine may have no package lists yet.
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    (cd "$work" && apt-get download -qq "${missing[@]}" >/dev/null)
  fi
  for pkg in "${missing[@]}"; do
    deb=("$work/${pkg}"_*.deb)
    [[ -f "${deb[0]}" ]] || { echo "corpus: no .deb for $pkg" >&2; exit 1; }
    rm -rf "${corpus:?}/$pkg"
    mkdir -p "$corpus/$pkg"
    dpkg-deb -x "${deb[0]}" "$corpus/$pkg"
    basename "${deb[0]}" > "$corpus/$pkg/.unpacked"
  done
fi
echo "$corpus"
