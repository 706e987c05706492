# make test: installs what is missing, builds Linux and Windows, runs every test.
# make run:  builds the Linux desktop program and starts it on the current display.
# make run-windows: builds the Win32 program and starts it under Wine.
# make package: release builds of both presets, dist/ with the .deb, the Windows zip, the
#               Windows installer and SHA256SUMS, then the packages' tests (make dist: the same without them).
# make check-package-minimal: of those tests only the .deb installed on a minimal Debian root.
# make check-reproducible: make dist in two fresh clones of HEAD; fails unless they agree.
# make check-pad, check-flows, check-cli: one suite of the Linux build, built and run alone.
.PHONY: test run run-windows deps build build-linux build-sanitize build-windows test-linux test-sanitize test-windows \
        package dist package-deps check-package check-package-minimal check-reproducible format clean \
        check-pad check-flows check-cli

VERSION := $(shell grep -o '^project.Kelvaris VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)
DEB := kelvaris_$(VERSION)_amd64.deb
ZIP := Kelvaris-$(VERSION)-windows-x64.zip
MSI := Kelvaris-$(VERSION)-windows-x64.msi

# A new Wine prefix takes half a minute to make, by one process: it is made while the
# compilers run. The Windows suite mostly waits on Wine: it runs beside the Linux suites,
# on displays of its own, and its output follows theirs.
test: deps
	@mkdir -p build; \
	tools/run-windows-tests.sh --prepare >build/wine-prefix.log 2>&1 & prefix=$$!; \
	$(MAKE) --no-print-directory build; built=$$?; \
	wait $$prefix || { echo "Preparing the Wine prefix failed:" >&2; cat build/wine-prefix.log >&2; }; \
	[ $$built -eq 0 ] || exit $$built; \
	status=0; \
	echo "The Windows suite runs meanwhile; its output follows the Linux suites'."; \
	$(MAKE) --no-print-directory test-windows >build/test-windows.log 2>&1 & windows=$$!; \
	$(MAKE) --no-print-directory test-linux || status=1; \
	$(MAKE) --no-print-directory test-sanitize || status=1; \
	wait $$windows || status=1; \
	cat build/test-windows.log; \
	exit $$status

deps:
	@tools/install-deps.sh

build: build-linux build-sanitize build-windows

build-linux: deps
	cmake --preset linux
	cmake --build --preset linux

# The pad, flows and CLI suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
build-sanitize: deps
	cmake --preset linux-sanitize
	cmake --build --preset linux-sanitize

build-windows: deps
	cmake --preset windows
	cmake --build --preset windows

test-linux:
	ctest --preset linux

test-sanitize:
	ctest --preset linux-sanitize

test-windows:
	tools/run-windows-tests.sh

# A quick loop: only the suite's test program and what it is built from, then only its tests.
# The Linux build is configured once; later changes to the CMake files reconfigure it by themselves.
check-pad check-flows check-cli: check-%:
	@[ -f build/linux/CMakeCache.txt ] || { tools/install-deps.sh && cmake --preset linux; }
	cmake --build --preset linux --target $*_tests
	ctest --preset linux -L '^$*_tests$$'

run:
	$(if $(DISPLAY)$(WAYLAND_DISPLAY),,$(error no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set))
	@tools/install-deps.sh
	cmake --preset linux
	cmake --build --preset linux --target kelvaris
	build/linux/src/window/qt/kelvaris

run-windows:
	@[ -n "$$DISPLAY" ] || { echo "make run-windows needs an X display: DISPLAY is not set." >&2; exit 1; }
	@$(MAKE) --no-print-directory build-windows
	WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine build/windows/src/window/win32/Kelvaris.exe

package: dist
	@$(MAKE) --no-print-directory check-package

package-deps:
	@tools/install-deps.sh --package

# Fresh release folders each time, so nothing from an earlier configuration reaches the packages.
dist: package-deps
	rm -rf build/package-linux build/package-windows dist
	cmake --preset package-linux
	cmake --build --preset package-linux
	cpack --preset package-linux
	cmake --preset package-windows
	cmake --build --preset package-windows
	mkdir dist
	cp build/package-linux/$(DEB) build/package-windows/$(ZIP) build/package-windows/$(MSI) dist/
	cd dist && sha256sum $(DEB) $(ZIP) $(MSI) >SHA256SUMS
	@cat dist/SHA256SUMS

check-package: package-deps
	@status=0; \
	ctest --preset package-linux || status=1; \
	tools/run-windows-tests.sh --preset package-windows || status=1; \
	exit $$status

check-package-minimal: package-deps
	ctest --preset package-linux -R '^deb_minimal_root$$'

check-reproducible: package-deps
	tools/check-reproducible.sh

format:
	clang-format -i $$(git ls-files -co --exclude-standard -- '*.cpp' '*.h')

clean:
	rm -rf build dist
