# Settings every target of the project shares.
add_library(hzn_common_cfg INTERFACE)
target_compile_features(hzn_common_cfg INTERFACE cxx_std_20)
target_compile_options(hzn_common_cfg INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(hzn_common_cfg INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_USE_QSTRINGBUILDER
    HZN_VERSION="${PROJECT_VERSION}"
)
target_include_directories(hzn_common_cfg INTERFACE ${PROJECT_SOURCE_DIR}/src)
