# Sourced by the scripts that build the program: the normal build's folder and options, one set for
# the test command and for starting the program, so that neither reconfigures or rebuilds the other.
configure_normal_build() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKETREL_TESTS=ON
}
