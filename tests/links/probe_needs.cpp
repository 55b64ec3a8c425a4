// A library that needs a symbol of another: the checker must name it unless
// that other library is among its declared dependencies.
namespace mistveil::links_probe {

int provided_elsewhere();

int needs_it() { return provided_elsewhere() + 1; }

}  // namespace mistveil::links_probe
