// Prints where the path helper puts /etc/vardex; the set-id case of the
// path tests runs it as a set-user-id program.
#include "libs/paths.hpp"

#include <iostream>

int main() { std::cout << vardex::libs::root_path("/etc/vardex") << '\n'; }
