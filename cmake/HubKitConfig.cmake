# The installed HubKit for module projects: the imported target HubKit::hubkit (the shared
# library, its headers, C++20) and hubkit_add_code_module (CodeModule.cmake beside this file).
include(CMakeFindDependencyMacro)
# The public headers use nlohmann/json and std::thread.
find_dependency(nlohmann_json)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/HubKitTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/CodeModule.cmake)
