# make run [ARGS="brisolet://..."]   install, build the program, start the store stand-in and the program
# make test                          install, build and run every test
.PHONY: run test build

build:
	scripts/bootstrap run
	cmake -S . -B build -G Ninja >/dev/null
	cmake --build build -j $$(nproc) $(addprefix --target ,$(BUILD_TARGETS))

# The display is checked before the build, so that a shell without one learns it at once. The
# window needs the program alone (it brings its desktop module and the front end); the stand-in
# is a Node script. The build folder stays the test build, whose program trusts the stand-in's CA.
run:
	@scripts/run-desktop --check
	@$(MAKE) --no-print-directory build BUILD_TARGETS=brisolet
	@scripts/run-desktop $(ARGS)

test:
	scripts/bootstrap test
	scripts/run-tests
