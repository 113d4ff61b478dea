// The pictures themselves are the Qt resource added to this library in CMakeLists.txt; a static
// library needs at least one source of its own.
namespace {
[[maybe_unused]] const char* const resourcePrefix = ":/images/";
}
