# Runs cmake/debian-changelog.cmake on small changelogs and compares what it writes byte for byte:
#   cmake -DGENERATOR=.../debian-changelog.cmake -DWORK=<dir> -P debian_changelog_test.cmake
# SOURCE_DATE_EPOCH fixes the date of the unreleased entry.
set(ENV{SOURCE_DATE_EPOCH} 1798761600)  # 2027-01-01 00:00:00 UTC, a Friday
set(maintainer "Team <team@example.org>")
set(failures 0)

# generate(NAME MARKDOWN RESULT_VAR STATUS_VAR)
function(generate name markdown result status)
  file(WRITE ${WORK}/${name}.md "${markdown}")
  file(REMOVE ${WORK}/${name}.changelog)
  execute_process(COMMAND ${CMAKE_COMMAND} -DINPUT=${WORK}/${name}.md -DOUTPUT=${WORK}/${name}.changelog
    -DPACKAGE=pkg -DVERSION=2.0 -DMAINTAINER=${maintainer} -P ${GENERATOR}
    RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
  set(text "")
  if(EXISTS ${WORK}/${name}.changelog)
    file(READ ${WORK}/${name}.changelog text)
  endif()
  set(${result} "${text}" PARENT_SCOPE)
  set(${status} "${code}" PARENT_SCOPE)
endfunction()

function(expect_changelog name markdown expected)
  generate(${name} "${markdown}" text code)
  if(NOT code EQUAL 0 OR NOT text STREQUAL expected)
    message(SEND_ERROR "${name}: status ${code}, wrote\n${text}\nexpected\n${expected}")
  endif()
endfunction()

function(expect_refused name markdown)
  generate(${name} "${markdown}" text code)
  if(code EQUAL 0)
    message(SEND_ERROR "${name}: accepted, wrote\n${text}")
  endif()
endfunction()

# Semicolons and brackets, which CMake's lists would take apart, come out as written; groups
# become a line each; the weekday is right across a century's January and a leap day.
expect_changelog(punctuation
"# Changelog

Intro [text]; not an entry.

## [1.1] - 2024-02-29

### Fixed
- One; two [three](https://example.org/a;b) `x[0]`.

## [1.0] - 2000-01-01

### Added
- First.
"
"pkg (1.1) unstable; urgency=medium

  Fixed:
  * One; two [three](https://example.org/a;b) `x[0]`.

 -- Team <team@example.org>  Thu, 29 Feb 2024 00:00:00 +0000

pkg (1.0) unstable; urgency=medium

  Added:
  * First.

 -- Team <team@example.org>  Sat, 01 Jan 2000 00:00:00 +0000
")

# Items are joined and wrapped at 80 columns, the continuation indented under the first word; a
# word longer than a line stands alone. An empty [Unreleased] gives no entry.
expect_changelog(wrapping
"## [Unreleased]

## [3.0] - 2026-12-16

### Changed
- aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp qqqq
  rrrr ssss
- xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx end
"
"pkg (3.0) unstable; urgency=medium

  Changed:
  * aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo
    pppp qqqq rrrr ssss
  * xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
    end

 -- Team <team@example.org>  Wed, 16 Dec 2026 00:00:00 +0000
")

# What is not yet released comes first, past the package's version, for no distribution yet.
expect_changelog(unreleased
"## [Unreleased]

### Added
- Help.

## [1.9] - 2026-12-15

### Added
- Old.
"
"pkg (2.0+unreleased) UNRELEASED; urgency=medium

  Added:
  * Help.

 -- Team <team@example.org>  Fri, 01 Jan 2027 00:00:00 +0000

pkg (1.9) unstable; urgency=medium

  Added:
  * Old.

 -- Team <team@example.org>  Tue, 15 Dec 2026 00:00:00 +0000
")

# What the generator cannot place is refused rather than dropped.
expect_refused(stray_line "## [1.0] - 2026-12-15\n\nA paragraph.\n")
expect_refused(undated_version "## [1.0]\n\n- Item.\n")
expect_refused(nothing_released "# Changelog\n")
