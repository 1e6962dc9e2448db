# The two commands of the README: `make run` boots the default board, `make test`
# runs every test. Both install missing packages and build first.
.PHONY: all deps configure build images run test format format-check images-check bench clean

BUILD := build
JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/deps.sh

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

IMAGES := AmlNamePatcher PlatformServices ImageAuthPolicy HotPlugPadding AcpiFixups AcpiTableManager \
          SetupDefaults EntryListFilter

images: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(addsuffix _efi,$(IMAGES)) platform_fv
	@$(BUILD)/bin/fvpack sizes $(BUILD)/efi/Platform.fv

run: build
	$(BUILD)/bin/boardsim boot

test: build format-check images-check
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

format:
	@git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | xargs clang-format -i

format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

images-check: build
	@/usr/bin/python3 scripts/check_images.py $(BUILD)/efi/*.efi
	@/usr/bin/python3 scripts/check_debug_images.py $(BUILD)/efi/*.efi

bench: deps
	@cmake --preset bench >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bin/bench_*; do $$b; done

clean:
	rm -rf $(BUILD) build-bench
