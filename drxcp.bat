REM batch-script to copy the textures...
REM scene-file: examples/example.4ds
copy E:\Games\Dravex\maps\ground.bmp ground.bmp
copy "E:\Games\Dravex\maps\brick wall.bmp" "brickwall.bmp"
copy E:\Games\Dravex\maps\roof.bmp roof.bmp
