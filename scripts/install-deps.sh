#!/bin/sh
# Installs what building and testing need: Debian packages through apt-get and the
# web client's npm packages from its lock file. Nothing is fetched any other way.
set -e
cd "$(dirname "$0")/.."

PACKAGES="build-essential cmake ninja-build ccache pkg-config git
libboost1.81-dev libboost-system1.81-dev libboost-json1.81-dev libboost-url1.81-dev
nlohmann-json3-dev libyaml-cpp-dev libcli11-dev libsqlite3-dev
libminizip-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev libwebp-dev libstb-dev
libqrcodegencpp-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
chromium iproute2 zip unzip"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done

# Node may come from elsewhere than Debian; ask apt for it only when there is none
command -v npm >/dev/null 2>&1 || missing="$missing nodejs npm"

if [ -n "$missing" ]; then
    if [ "$(id -u)" = "0" ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq || true
        apt-get install -y -qq --no-install-recommends $missing
    else
        echo "missing packages; run as root:"
        echo "  apt-get install -y$missing"
        exit 1
    fi
fi

# npm ci only when the lock file changed since the last install
if [ -f web/package-lock.json ]; then
    stamp=web/node_modules/.corvane-lock
    if [ ! -f "$stamp" ] || ! cmp -s web/package-lock.json "$stamp"; then
        (cd web && npm ci --no-audit --no-fund)
        cp web/package-lock.json "$stamp"
    fi
fi
