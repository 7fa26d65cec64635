# The fixtures several test programs share (see LUMIVORA_SHARED_TEST_SOURCES).
# Image files made with the codec libraries; pixel loops keep the build's optimisation.
add_library(lumivora_test_images STATIC ${CMAKE_SOURCE_DIR}/tests/photo_engine/fixtures.cpp)
target_include_directories(lumivora_test_images PUBLIC ${CMAKE_SOURCE_DIR}/tests/photo_engine)
target_link_libraries(lumivora_test_images PUBLIC lumivora_photo_engine lumivora_row_workers deps::jpeg deps::png deps::webp deps::heif deps::lcms2)

add_library(lumivora_test_video STATIC ${CMAKE_SOURCE_DIR}/tests/video/test_support.cpp)
target_include_directories(lumivora_test_video PUBLIC ${CMAKE_SOURCE_DIR}/tests/video)
target_link_libraries(lumivora_test_video PUBLIC lumivora_video GTest::gtest)
target_compile_options(lumivora_test_video PRIVATE -Wno-missing-field-initializers)

# Starts the real program headless for the integration tests.
add_library(lumivora_test_program STATIC ${CMAKE_SOURCE_DIR}/tests/integration/program.cpp)
target_include_directories(lumivora_test_program PUBLIC ${CMAKE_SOURCE_DIR}/tests/integration)
lumivora_test_flags(lumivora_test_program)
