# The key of the configuration file. The provider module decrypts the same file with its own
# built-in copy of this key, so a build for real installations must use the provider's value.
# Two halves of 8 ASCII characters each: K1 then K2 of two-key triple DES.
set(HALDEN_CONFIG_FILE_KEY "hM2v#cfg7Q!pLz4w" CACHE STRING
    "Key of HaldenManager.cfg (16 ASCII characters; must equal the provider module's key)")
string(LENGTH "${HALDEN_CONFIG_FILE_KEY}" _key_length)
if(NOT _key_length EQUAL 16 OR NOT HALDEN_CONFIG_FILE_KEY MATCHES "^[ -~]+$")
  message(FATAL_ERROR "HALDEN_CONFIG_FILE_KEY must be 16 printable ASCII characters")
endif()
if(HALDEN_CONFIG_FILE_KEY MATCHES "[\"\\\\]")
  message(FATAL_ERROR "HALDEN_CONFIG_FILE_KEY must not contain quotes or backslashes")
endif()
