#!/usr/bin/env bash
# Prepares a Debian 12 machine to build and test Zandrel: installs every Debian
# package the build, the tests, the fuzzers and the app need, once, the
# comma-decimal locale de_DE.UTF-8 the tests run under a second time, and the
# Turkish locale tr_TR.UTF-8 the case-folding tests switch to. When all of
# them are present already, apt and localedef are not touched.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libtinyxml2-dev
  qt6-base-dev fonts-dejavu-core xvfb xauth poppler-utils
  librtaudio-dev librtmidi-dev jackd2 libjack-jackd2-dev
  librubberband-dev libsamplerate0-dev libfftw3-dev
  # The definitions localedef builds the locales from.
  locales
  # xmllint: the tests check that exported program files are well-formed XML.
  libxml2-utils
  # The stacks the device-loss tests print when one of them hangs.
  gdb
  # Peers the tests and benchmarks measure against, never linked by the editor:
  # aubio (pitch and beat tracking), libsndfile (opening WAV files, their smpl and acid chunks).
  libaubio-dev libsndfile1-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The locale the test suite runs under a second time: its numbers have a
# decimal comma. And a Turkish one, whose "I" is not the capital of "i": the
# tests of case folding that must not follow the locale switch to it.
# "locale -a" lists them as de_DE.utf8 and tr_TR.utf8.
missing_locales=()
for l in de_DE tr_TR; do
  if ! { command -v locale >/dev/null 2>&1 && locale -a 2>/dev/null | grep -i -x "$l\.utf-\?8" >/dev/null; }; then
    missing_locales+=("$l")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    # Nothing here can install packages: say what root has to run instead.
    if [ ${#missing[@]} -gt 0 ]; then
      echo "setup: these packages are missing: ${missing[*]}" >&2
    fi
    for l in "${missing_locales[@]}"; do
      echo "setup: the locale $l.UTF-8 is missing" >&2
    done
    echo "setup: installing them needs root, and sudo is not installed. As root, run:" >&2
    if [ ${#missing[@]} -gt 0 ]; then
      echo "  echo 'jackd2 jackd/tweak_rt_limits boolean false' | debconf-set-selections" >&2
      echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}" >&2
    fi
    for l in "${missing_locales[@]}"; do
      echo "  localedef -i $l -f UTF-8 $l.UTF-8" >&2
    done
    echo "setup: then run this command again." >&2
    exit 1
  fi
  SUDO="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks whether to enable realtime scheduling; answer it up front.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
for l in "${missing_locales[@]}"; do
  echo "setup: making the locale $l.UTF-8"
  $SUDO localedef -i "$l" -f UTF-8 "$l.UTF-8"
done
