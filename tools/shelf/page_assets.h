// The page's template (page.html.mustache) and style sheet (page.css), made
// into the program's data at build time so that the installed program needs
// no file of its own to write a page.
#pragma once

namespace shelf {

extern const char kPageTemplate[];
extern const char kPageStyle[];

}  // namespace shelf
