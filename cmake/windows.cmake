message(STATUS "windows tree")
