# Fails when a file below SOURCE_DIR (the ui folder) could show a text as
# markup: Qt reads a label, a tooltip or a message box text that looks like
# markup as markup, and loads the images it names. Outside text (names,
# paths, stored texts, what a tool or a model answers) reaches widgets only
# through the kit's plain path (kit/OutsideText.h):
#   - a label is made by plainLabel and never given another format;
#   - a tooltip is set by setPlainToolTip or showPlainToolTip, and an item
#     model answers Qt::ToolTipRole with plainToolTip;
#   - a window title is set by setPlainWindowTitle;
#   - a message box is made by plainMessageBox, its informative text set by
#     setPlainInformativeText;
#   - no status tip, "What's This", HTML or Markdown document, static text or
#     tray message is used at all.
# A tooltip or a title the program writes itself, one string literal (or a
# kName constant), may still be set as it stands.
# With FILES set (a list of paths) only those files are checked.

cmake_minimum_required(VERSION 3.25)

set(kit_path "kit/OutsideText.cpp")

# The program's own text: one literal, or a constant named kName.
set(own_text "^[ \n]*(QStringLiteral\\(([ \n]*\"([^\"\\\\\n]|\\\\.)*\")+[ \n]*\\)|QString::fromUtf8\\(k[A-Z][A-Za-z]*\\)|\\{\\}|QString\\(\\))[ \n]*\\)")

set(problems "")

# Appends "file:line: what" for each place `pattern` (a plain string) is
# found in `content`, unless what follows it matches `allowed` (a regex;
# empty allows nothing).
function(report_calls content file pattern allowed what)
    set(rest "${content}")
    set(offset 0)
    string(LENGTH "${pattern}" step)
    while(TRUE)
        string(FIND "${rest}" "${pattern}" at)
        if(at EQUAL -1)
            break()
        endif()
        math(EXPR after "${at} + ${step}")
        string(SUBSTRING "${rest}" ${after} 600 tail)
        set(ok FALSE)
        if(NOT allowed STREQUAL "" AND tail MATCHES "${allowed}")
            set(ok TRUE)
        endif()
        if(NOT ok)
            math(EXPR absolute "${offset} + ${at}")
            string(SUBSTRING "${content}" 0 ${absolute} before)
            string(REGEX MATCHALL "\n" breaks "${before}")
            list(LENGTH breaks line)
            math(EXPR line "${line} + 1")
            list(APPEND problems "${file}:${line}: ${what}")
        endif()
        string(SUBSTRING "${rest}" ${after} -1 rest)
        math(EXPR offset "${offset} + ${after}")
    endwhile()
    set(problems "${problems}" PARENT_SCOPE)
endfunction()

if(DEFINED FILES)
    set(sources ${FILES})
else()
    file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
endif()

foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    if(relative STREQUAL kit_path)
        continue()
    endif()
    file(READ "${source}" content)
    # Comments say what a call does without making it: whole-line comments
    # and those after code are left out (a "//" inside a literal is kept).
    string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "\\1" content "${content}")
    string(REGEX REPLACE "([;{},]) +//[^\n]*" "\\1" content "${content}")

    report_calls("${content}" "${relative}" "setToolTip(" "${own_text}"
                 "a tooltip not set by setPlainToolTip")
    report_calls("${content}" "${relative}" "QToolTip::showText(" ""
                 "a tooltip not shown by showPlainToolTip")
    report_calls("${content}" "${relative}" "setWindowTitle(" "${own_text}"
                 "a window title not set by setPlainWindowTitle")
    foreach(call "setStatusTip(" "setWhatsThis(" "setTabToolTip(" "setHtml(" "insertHtml("
            "setMarkdown(" "QStaticText" "QTextBrowser" "showMessage(" "setOpenExternalLinks(true")
        report_calls("${content}" "${relative}" "${call}" "" "${call} shows markup or is unused")
    endforeach()
    report_calls("${content}" "${relative}" "setTextFormat(" "^[ \n]*Qt::PlainText[ \n]*\\)"
                 "a text format other than Qt::PlainText")
    foreach(made "new QLabel" "make_unique<QLabel>" "make_shared<QLabel>")
        report_calls("${content}" "${relative}" "${made}" "" "a label not made by plainLabel")
    endforeach()
    # A label on the stack, made with its text: "QLabel name(...)".
    string(REGEX MATCH "QLabel [A-Za-z_][A-Za-z_0-9]*[({]" on_stack "${content}")
    if(on_stack)
        report_calls("${content}" "${relative}" "${on_stack}" "" "a label not made by plainLabel")
    endif()
    report_calls("${content}" "${relative}" "new QMessageBox" ""
                 "a message box not made by plainMessageBox")
    report_calls("${content}" "${relative}" "setInformativeText(" ""
                 "an informative text not set by setPlainInformativeText")
    foreach(kind information question warning critical about)
        report_calls("${content}" "${relative}" "QMessageBox::${kind}(" ""
                     "a message box not made by plainMessageBox")
    endforeach()
    # A model's answer for the tooltip role, up to the end of its statement,
    # is plainToolTip's; reading the role back is no answer.
    string(REPLACE "data(Qt::ToolTipRole)" "data(ToolTipRoleRead)" answers "${content}")
    report_calls("${answers}" "${relative}" "Qt::ToolTipRole" "^[^;]*plainToolTip\\("
                 "a tooltip role not answered with plainToolTip")
    # A label class of the ui's own starts in plain format.
    if(content MATCHES ": QLabel\\(" AND NOT content MATCHES "setTextFormat\\(Qt::PlainText\\)")
        list(APPEND problems "${relative}: a label class that does not start in Qt::PlainText")
    endif()
endforeach()

if(problems)
    list(JOIN problems "\n  " listed)
    message(FATAL_ERROR "Outside text could be shown as markup "
                        "(use the plain path of kit/OutsideText.h):\n  ${listed}")
endif()
