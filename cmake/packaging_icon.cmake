# cmake -DLOGO=<LumivoraLogo.vue> -DOUT=<icon.svg> -P packaging_icon.cmake
# The application icon is the logo mark the page draws, so the two never drift
# apart: its <svg> element is taken from the component, given the light-theme
# colour in place of the page's currentColor and laid on a light disc, so that
# the thin ring reads on dark panels and light ones alike.
file(READ ${LOGO} component)
string(REGEX MATCH "<svg class=\"mark\"[^>]*>(.*)</svg>" whole "${component}")
if(NOT whole)
  message(FATAL_ERROR "${LOGO} holds no <svg class=\"mark\"> element")
endif()
set(mark "${CMAKE_MATCH_1}")
string(REGEX MATCH "viewBox=\"([^\"]*)\"" box "${whole}")
if(NOT CMAKE_MATCH_1 STREQUAL "0 0 36 36")
  message(FATAL_ERROR "the logo mark's viewBox is no longer 0 0 36 36; adjust the icon's disc")
endif()
set(teal "#006d78")
set(disc "#e8f3f0")
file(WRITE ${OUT}.tmp
  "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 36 36\" width=\"256\" height=\"256\">\n"
  "  <circle cx=\"18\" cy=\"18\" r=\"17.5\" fill=\"${disc}\"/>\n"
  "  <g color=\"${teal}\">${mark}</g>\n"
  "</svg>\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
