# The hardening flags that Debian builds its packages with (dpkg-buildflags): checked buffer
# functions, stack protection, a read-only relocation table bound at load, and a
# position-independent tool. The library and the tool link configfile_hardening; lintian's
# hardening checks in the package test show that they hold. Off for the sanitizer builds,
# whose own checks the fortified functions would bypass, and on Windows, whose linker has no
# such flags.
option(CONFIGFILE_HARDENING "Build the library and the tool with Debian's hardening flags" ON)

add_library(configfile_hardening INTERFACE)
if(CONFIGFILE_HARDENING AND NOT WIN32)
  # Fortification needs an optimising build; whatever the compiler defines already, level 2.
  target_compile_options(configfile_hardening INTERFACE -fstack-protector-strong
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  target_link_options(configfile_hardening INTERFACE LINKER:-z,relro,-z,now)
  include(CheckPIESupported)
  check_pie_supported()
endif()
