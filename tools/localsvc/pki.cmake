# Certificate chains of the stand-in service and the check of the relying-party channel credential.
# ChannelSigner builds a credential the way the manager does, for the service's tests.
target_sources(localsvc_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ChannelAuth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChannelSigner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Pki.cpp
)
