# The end-to-end and unit tests of the asset cache server speak the protocol through the
# project's own client library.
list(APPEND MORVO_TEST_LIBS_Editor_Tools_AssetCacheHost AssetCacheClient)
