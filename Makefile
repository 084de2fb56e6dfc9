# make run [ARGS="brisolet://..."]   install, build, start the store stand-in and the program
# make test                          install, build and run every test
.PHONY: run test build

build:
	scripts/bootstrap run
	cmake -S . -B build -G Ninja >/dev/null
	cmake --build build -j $$(nproc)

# The display is checked before the build, so that a shell without one learns it at once.
run:
	@scripts/run-desktop --check
	@$(MAKE) --no-print-directory build
	@scripts/run-desktop $(ARGS)

test:
	scripts/bootstrap test
	scripts/run-tests
