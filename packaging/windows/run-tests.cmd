@echo off
rem Runs every test program in bin\ one after another and prints a line for each and a summary.
rem Needs no administrator rights and no tools. The tests write only inside a temporary folder that
rem is removed at the end; the one file left is test-log.txt beside this script, with every
rem program's whole output.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"
rem the tests find their fixtures and helper programs through this
set "OSTRIN_TEST_KIT=%~dp0"
set "log=%~dp0test-log.txt"
set "work=%TEMP%\ostrin-tests-%RANDOM%%RANDOM%"
mkdir "%work%" 2>nul
if not exist "%work%\" goto :noTemp
set "TEMP=%work%"
set "TMP=%work%"
set find="%SystemRoot%\System32\find.exe"

>"%log%" echo ostrin-launcher Windows test kit, @VERSION@ (commit @COMMIT@)
>>"%log%" ver
>>"%log%" echo Started %DATE% %TIME%

echo Testing ostrin-launcher @VERSION@ on this machine; each program takes up to a few minutes.
set /a programs=0, failing=0, ran=0, skipped=0
for %%p in (bin\*_test.exe) do call :one "%%~np"

echo.
if %failing% equ 0 (
  echo All %programs% test programs passed: %ran% tests, %skipped% of them skipped.
) else (
  echo %failing% of %programs% test programs failed: %ran% tests, %skipped% of them skipped.
)
>>"%log%" echo.
>>"%log%" echo Ended %DATE% %TIME%: %programs% programs, %failing% failing, %ran% tests, %skipped% skipped
cd /d "%~dp0"
rd /s /q "%work%" 2>nul
if exist "%work%" echo Could not remove the temporary folder "%work%": a test program may still be running.
echo The whole output is in "%log%"; please send that file.
if %failing% equ 0 exit /b 0
exit /b 1

rem One program: its output into the log, and a line saying how it went. The counts come from
rem GoogleTest's closing lines (find.exe: findstr differs between Windows and Wine):
rem   [==========] 12 tests from 3 test suites ran. (40 ms total)
rem   [  PASSED  ] 10 tests.
rem   [  SKIPPED ] 2 tests, listed below:
:one
set /a programs+=1
set "out=%work%\%~1.txt"
"bin\%~1.exe" >"%out%" 2>&1
set "code=%errorlevel%"
rem 9009: cmd could not start it at all (seen under Wine, as a child of an earlier program died);
rem once more, and the log says so
if "%code%"=="9009" (
  >>"%log%" echo ==== %~1 could not be started ^(9009^); once more
  "bin\%~1.exe" >"%out%" 2>&1
)
if "%code%"=="9009" set "code=%errorlevel%"
>>"%log%" echo.
>>"%log%" echo ==== %~1 (exit code %code%)
type "%out%" >>"%log%"
set "total=" & set "passed=0" & set "skips=0"
for /f "tokens=2" %%n in ('type "%out%" ^| %find% "[==========] " ^| %find% " ran."') do set "total=%%n"
for /f "tokens=4" %%n in ('type "%out%" ^| %find% "[  PASSED  ] "') do set "passed=%%n"
for /f "tokens=4" %%n in ('type "%out%" ^| %find% "[  SKIPPED ] " ^| %find% "listed below"') do set "skips=%%n"
set "name=%~1                              "
set "name=%name:~0,24%"
if not defined total (
  set /a failing+=1
  echo   FAILED  %name% ended before its summary, exit code %code%
  goto :eof
)
set /a ran+=total, skipped+=skips, bad=total-passed-skips
if %bad% gtr 0 (
  set /a failing+=1
  echo   FAILED  %name% %bad% of %total% tests failed
  goto :eof
)
if not "%code%"=="0" (
  set /a failing+=1
  echo   FAILED  %name% all %total% tests passed, but the program ended with exit code %code%
  goto :eof
)
set "noun=tests"
if %total% equ 1 set "noun=test"
echo   passed  %name% %total% %noun%, %skips% skipped
goto :eof

:noTemp
echo Could not make a temporary folder in "%TEMP%".
exit /b 2
