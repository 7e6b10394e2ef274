# make run: install what is missing, build, start Zarvek.
# make test: the same set-up, then every test under the address and undefined-behaviour sanitizers,
# and the Windows build under Wine.
# make windows: the Windows program, build-win/zarvek.exe, cross-built with MinGW-w64.
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run build test setup setup-windows clean bench bench-ui fuzz windows windows-build

setup:
	./scripts/setup

# The Windows toolchain and Wine come only with the targets that need them.
setup-windows:
	./scripts/setup windows

build: setup
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVEK_TESTS=OFF
	cmake --build build -j $(JOBS) --target zarvek

# The data folder is the default one beside the executable (build/Zarvek-Daten). Without a
# graphical session no window can open: the start address is printed instead.
run: build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "Keine grafische Sitzung: Zarvek startet ohne Fenster, die Startadresse folgt." >&2; \
	  exec ./build/zarvek --kein-fenster $(ARGS); \
	else \
	  exec ./build/zarvek $(ARGS); \
	fi

# The tests include the Windows build under Wine: build-win is cross-built first (the same tree
# as make windows, so that later runs rebuild only what changed).
test: setup-windows
	$(MAKE) --no-print-directory windows-build
	cmake --build build-win -j $(JOBS) --target test_windows
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVEK_SANITIZE=ON -DZARVEK_TESTS=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DZARVEK_WINDOWS_EXE=$(CURDIR)/build-win/zarvek.exe
	cmake --build build-test -j $(JOBS)
	# A smaller quarantine than the sanitizer's 256 MB: key derivation allocates on each of its
	# 210,000 rounds, and a large quarantine turns that into page faults; use after free is still
	# caught within the last 64 MB freed.
	cd build-test && ASAN_OPTIONS=$${ASAN_OPTIONS:-quarantine_size_mb=64} ctest --output-on-failure -j $$(( $(JOBS) * 2 ))

windows: setup-windows windows-build

# Release build, statically linked, GUI subsystem; the generators run on this machine.
windows-build:
	cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build build-win -j $(JOBS) --target zarvek

bench: setup
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVEK_TESTS=OFF -DZARVEK_BENCH=ON
	cmake --build build-bench -j $(JOBS)

# The browser benchmark of every view and dialog at 100,000 assets, on the release program.
bench-ui: bench
	node bench/ui_views.js build-bench/zarvek

fuzz: setup
	CXX=clang++-14 CC=clang-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVEK_TESTS=OFF -DZARVEK_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf build build-test build-bench build-fuzz build-win
