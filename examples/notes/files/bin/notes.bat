@echo off
rem Orvanta Notes: shows a note file (the example product's "program").
if "%~1"=="" (
  type "%~dp0..\readme.txt"
) else (
  type "%~1"
)
pause
