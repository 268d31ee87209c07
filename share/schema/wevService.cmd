@echo off
rem Starts a program of the directory server instance <INSTANCE-NAME>.
set WEV_LDAP_INSTANCE=<INSTANCE-NAME>
set WEV_COMMAND=<WEV-COMMAND>
set WEV_INSTALL_DIR=<WEV-INSTALL-DIR>
set ARGS=
:collect
if "%~1"=="" goto run
set ARGS=%ARGS% %1
shift
:run
"%WEV_INSTALL_DIR%\sbin\%WEV_COMMAND%" -I %WEV_LDAP_INSTANCE% %ARGS%
