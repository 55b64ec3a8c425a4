/*
 * Defines the symbol that the other probe library calls but lacks.
 */
namespace mistveil::links_probe {

int provided_elsewhere() { return 41; }

}  // namespace mistveil::links_probe
