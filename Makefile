# Entry points: make demo [VERSAO=1.00] [TOKEN=1], make test, make install PREFIX=DIR, make bench.
PREFIX ?= /opt/vkmdfe
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja
# Lets work trees at other paths share the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
RELEASE = build/release
TESTBUILD = build/test

.PHONY: demo test install bench screenshots

# The demonstration runs layout 3.00 (today's authorizers); `make demo VERSAO=1.00` runs layout 1.00.
VERSAO ?= 3.00
# `make demo TOKEN=1` signs and authenticates with the company's key on a SoftHSM token.
TOKEN ?= 0
demo:
	bash scripts/bootstrap
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKMDFE_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)
	VERSAO=$(VERSAO) TOKEN=$(TOKEN) bash scripts/demo $(RELEASE)

test:
	bash scripts/bootstrap
	cmake -S . -B $(TESTBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVKMDFE_SANITIZE=ON -DVKMDFE_TESTS=ON
	cmake --build $(TESTBUILD) -j $(JOBS)
	cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)

install:
	bash scripts/bootstrap
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKMDFE_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)
	cmake --install $(RELEASE) --prefix $(PREFIX)

bench:
	bash scripts/bootstrap
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVKMDFE_TESTS=OFF -DVKMDFE_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	bash bench/run build/bench

# Each window under Xvfb, grabbed into build/screens/*.png.
screenshots:
	bash scripts/bootstrap
	cmake -S . -B build/screens-build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKMDFE_TESTS=ON
	cmake --build build/screens-build -j $(JOBS) --target vkmdfe-telas vk-telas-controles damdfe_amostras
	bash scripts/screenshots build/screens-build build/screens
