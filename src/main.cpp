/*
 * Passes the command line to tessary::app::run and exits with its result.
 */
#include "app/app.hpp"

int main(int argc, char** argv) { return tessary::app::run(argc, argv); }
