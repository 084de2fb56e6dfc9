# make run ARGS="<folder> [<output.zemo>]"   install, build and pack a folder
# make test                                  install, build and run every test
.PHONY: run test build

build:
	scripts/bootstrap run
	cmake -S . -B build -G Ninja >/dev/null
	cmake --build build -j $$(nproc)

run: build
	build/brisolet $(ARGS)

test:
	scripts/bootstrap test
	scripts/run-tests
